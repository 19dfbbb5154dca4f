#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Url.h"
#include "platform/ui/ViewController.h"

namespace platform {

class DocumentScreen;

// Whether the document preview shows files of a kind: by the file URL's
// extension or by a MIME type (both without regard to case; a MIME type's
// parameters are ignored, every text/* type is shown).
bool canPreviewFile(const Url& file);
bool canPreviewMimeType(const std::string& mimeType);

// Shows one file full screen, titled with the file's name: text as text,
// a picture as a picture, other kinds the preview knows by name, handed to
// the installed DocumentScreen (the renderer's page) when there is one. A
// file that cannot be read or shown says so instead.
class DocumentPreviewController : public ViewController {
 public:
  // What the screen shows.
  enum class Content { Text, Image, Document, Unavailable };

  explicit DocumentPreviewController(Url file);
  ~DocumentPreviewController() override;

  const Url& file() const { return file_; }
  Content content() const { return content_; }

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }

 private:
  Url file_;
  Content content_ = Content::Unavailable;
  // The screen showing the document and the view it shows it in.
  std::weak_ptr<DocumentScreen> screen_;
  uint64_t screenView_ = 0;
};

}  // namespace platform
