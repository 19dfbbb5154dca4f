#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/ui/DocumentScreen.h"

namespace platform::renderer {

class Mirror;
class RendererServer;

// The page as the device's document screen: a previewed document (a PDF,
// an office file) is framed by the page on /doc/<id> inside the preview's
// view, as the browser shows that type. The file is local (the download's
// copy), so its bytes are read once and served from memory.
//
// Invariants:
// - Main thread only; the server and mirror outlive it.
// - A shown document has its resource and its place on the view; hide (or
//   the screen's end) takes both away.
class PageDocumentScreen : public DocumentScreen {
 public:
  PageDocumentScreen(RendererServer& server, Mirror& mirror);
  ~PageDocumentScreen() override;
  PageDocumentScreen(const PageDocumentScreen&) = delete;
  PageDocumentScreen& operator=(const PageDocumentScreen&) = delete;

  void show(uint64_t viewId, const Url& file, const std::string& mimeType) override;
  void hide(uint64_t viewId) override;

  // The /doc id of the document shown in a view.
  static std::string documentId(uint64_t viewId);

 private:
  RendererServer& server_;
  Mirror& mirror_;
  std::map<uint64_t, std::string> shown_;  // view id -> document id
};

}  // namespace platform::renderer
