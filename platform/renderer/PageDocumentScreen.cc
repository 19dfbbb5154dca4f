/*
 * Shows a local file in a view by giving its bytes to the server and its id to the mirror; hide
 * undoes both. The id comes from the view id alone, so showing again in a view replaces the
 * earlier document. What is still to be undone stays in shown_, which the destructor empties
 * through hide.
 */
#include "platform/renderer/PageDocumentScreen.h"

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/renderer/Mirror.h"
#include "platform/renderer/RendererServer.h"

namespace platform::renderer {

PageDocumentScreen::PageDocumentScreen(RendererServer& server, Mirror& mirror) : server_(server), mirror_(mirror) {}

PageDocumentScreen::~PageDocumentScreen() {
  while (!shown_.empty()) hide(shown_.begin()->first);
}

std::string PageDocumentScreen::documentId(uint64_t viewId) { return "preview-" + std::to_string(viewId); }

void PageDocumentScreen::show(uint64_t viewId, const Url& file, const std::string& mimeType) {
  const auto path = file.filePath();
  const auto bytes = path ? FileManager::readFile(*path) : std::nullopt;
  if (!bytes) {
    Log::write("renderer: the previewed document cannot be read: " + file.text());
    return;
  }
  const std::string id = documentId(viewId);
  // Registered before the mirror names the id, so the page cannot ask for bytes the server lacks.
  server_.registerBytes(RendererServer::ResourceKind::kDocument, id, *bytes, mimeType);
  mirror_.showResource(viewId, RendererServer::ResourceKind::kDocument, id, mimeType);
  shown_[viewId] = id;
}

void PageDocumentScreen::hide(uint64_t viewId) {
  const auto it = shown_.find(viewId);
  if (it == shown_.end()) return;
  server_.unregister(RendererServer::ResourceKind::kDocument, it->second);
  mirror_.removeResource(viewId);
  shown_.erase(it);
}

}  // namespace platform::renderer
