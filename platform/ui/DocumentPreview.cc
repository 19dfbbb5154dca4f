/*
 * Decides which files can be previewed and builds the single view that shows one. A fixed table
 * ties extensions to MIME types and to a kind, and every decision goes through it: the two free
 * functions only ask it, while the controller lets the kind choose between picture, text and
 * document. The file is read once, when the view loads. A document goes on to the installed
 * screen, which the controller remembers so that its destructor can take the document down again.
 */
#include "platform/ui/DocumentPreview.h"

#include <algorithm>
#include <cctype>

#include "platform/AsciiLower.h"
#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/ui/DocumentScreen.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform {

namespace {

enum class Kind { Text, Image, Document };

// Both strings must be lower case, because lookups lower their input and then compare exactly.
struct Previewable {
  const char* extension;
  const char* mimeType;
  Kind kind;
};

// What the preview shows. Movies and sound are the player's, archives and
// programs nobody's.
constexpr Previewable kPreviewable[] = {
    {"txt", "text/plain", Kind::Text},
    {"csv", "text/csv", Kind::Text},
    {"html", "text/html", Kind::Document},
    {"htm", "text/html", Kind::Document},
    {"rtf", "text/rtf", Kind::Document},
    {"pdf", "application/pdf", Kind::Document},
    {"doc", "application/msword", Kind::Document},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", Kind::Document},
    {"xls", "application/vnd.ms-excel", Kind::Document},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", Kind::Document},
    {"ppt", "application/vnd.ms-powerpoint", Kind::Document},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", Kind::Document},
    {"jpg", "image/jpeg", Kind::Image},
    {"jpeg", "image/jpeg", Kind::Image},
    {"png", "image/png", Kind::Image},
    {"gif", "image/gif", Kind::Image},
};

const Previewable* byExtension(const std::string& extension) {
  const std::string ext = asciiLower(extension);
  for (const auto& p : kPreviewable) {
    // Points into the constant table, so the result stays valid for the whole run.
    if (ext == p.extension) return &p;
  }
  return nullptr;
}

}  // namespace

bool canPreviewFile(const Url& file) { return byExtension(file.extension()) != nullptr; }

bool canPreviewMimeType(const std::string& mimeType) {
  // Cuts at the first semicolon, or keeps everything when there is none: "Text/Plain;
  // charset=utf-8" becomes "text/plain".
  std::string type = asciiLower(mimeType.substr(0, mimeType.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type.rfind("text/", 0) == 0) return true;
  return std::any_of(std::begin(kPreviewable), std::end(kPreviewable),
                     [&](const Previewable& p) { return type == p.mimeType; });
}

DocumentPreviewController::DocumentPreviewController(Url file) : file_(std::move(file)) {
  // Reads the member, since the parameter has already been moved from.
  setTitle(file_.lastComponent());
}

DocumentPreviewController::~DocumentPreviewController() {
  // Asks the remembered screen, not the one installed now, so hide reaches the screen that got
  // show. Nothing happens if that screen is gone or no document was handed over.
  if (const auto screen = screen_.lock()) screen->hide(screenView_);
}

void DocumentPreviewController::viewDidLoad() {
  const Rect area = view()->bounds();
  const Previewable* kind = byExtension(file_.extension());
  const auto path = file_.filePath();
  // A URL without a file path counts as unreadable, just like a failed read.
  const auto contents = path ? FileManager::readFile(*path) : std::nullopt;
  const bool read = contents.has_value();
  const std::string bytes = contents.value_or("");
  std::shared_ptr<View> shown;
  if (kind && read && kind->kind == Kind::Image) {
    // Bytes that do not decode leave shown empty, which leads to the message further down.
    if (auto image = Image::fromBytes(bytes)) {
      auto picture = std::make_shared<ImageView>(area);
      picture->setImage(*image);
      picture->setContentMode(ContentMode::AspectFit);
      shown = picture;
      content_ = Content::Image;
    }
  } else if (kind && read) {
    auto label = std::make_shared<Label>(area);
    label->setNumberOfLines(0);
    // The label of a document holds only its file name, which remains what the preview itself
    // shows when no screen is installed.
    label->setText(kind->kind == Kind::Text ? bytes : file_.lastComponent());
    shown = label;
    content_ = kind->kind == Kind::Text ? Content::Text : Content::Document;
    if (content_ == Content::Document) {
      if (const auto screen = DocumentScreen::installed()) {
        // The screen and the view's id are kept together for the destructor's hide.
        screen_ = screen;
        screenView_ = label->id();
        screen->show(screenView_, file_, kind->mimeType);
      }
    }
  }
  // Reached for an unknown extension, a failed read or a picture that does not decode.
  if (!shown) {
    auto label = std::make_shared<Label>(area);
    label->setTextAlignment(TextAlignment::Center);
    label->setText("This file cannot be shown.");
    shown = label;
    content_ = Content::Unavailable;
  }
  shown->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  view()->addSubview(shown);
}

}  // namespace platform
