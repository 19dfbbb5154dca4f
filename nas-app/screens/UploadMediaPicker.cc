/*
 * Leads from a choice of source to a queued upload. The sheet, or a direct shortcut when there is
 * only a gallery, selects a source and media types; the picker then reports back through the
 * delegate methods, which close it and either queue the file or show an alert. The navigator and
 * the screen are held weakly, so each step that needs them locks them first and gives up when they
 * are gone.
 */
#include "nas-app/screens/UploadMediaPicker.h"

#include <utility>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/UploadQueue.h"
#include "platform/ui/NavigationController.h"

namespace {

void log(const std::string& line) { platform::Log::write(line); }

// These values are positions in the sheet's button list, so they must change together with the
// order in which showActionSheet adds the titles.
constexpr int kTakePicture = 0, kTakeVideo = 1, kImportGallery = 2;

}  // namespace

// Taking shared_from_this of common requires that it is already owned by a shared_ptr.
UploadMediaPicker::UploadMediaPicker(std::weak_ptr<Navigator> navigator, Common& common,
                                     std::weak_ptr<platform::ViewController> screen, std::string path)
    : navigator_(std::move(navigator)),
      common_(common.shared_from_this()),
      screen_(std::move(screen)),
      path_(std::move(path)) {}

void UploadMediaPicker::showActionSheet() {
  const auto delegate = navigator_.lock();
  const auto screen = screen_.lock();
  if (!delegate || !screen) return;
  const bool camera = delegate->isCameraAvailable();
  const bool gallery = delegate->isGalleryAvailable();
  // With no camera there is just one possible choice, so the sheet is skipped. With neither source
  // nothing is shown at all.
  if (gallery && !camera) {
    log("import from gallery");
    return showImagePickerForSourceType(platform::ImagePickerSource::PhotoLibrary,
                                        platform::ImagePickerMediaImage | platform::ImagePickerMediaMovie);
  }
  if (!camera) return;
  if (!actionQuery_) {
    std::vector<std::string> buttons{common().localized("Take_picture"), common().localized("Take_video")};
    // Import is added last, so leaving it out does not shift the two camera buttons: they stay at
    // 0 and 1.
    if (gallery) buttons.push_back(common().localized("Import_gallery"));
    // The delegate is a weak pointer to this object, which therefore has to be owned by a
    // shared_ptr for clicks to arrive.
    actionQuery_ =
        platform::ActionSheet::create("", weak_from_this(), common().localized("Cancel"), std::nullopt, buttons);
    actionQuery_->setStyle(platform::ActionSheet::Style::kBlackTranslucent);
  }
  // On the phone the sheet is shown in the parent's view when there is one; the tablet, or a
  // screen without a parent, uses the screen's own view.
  const auto parent = screen->parentViewController();
  if (common().isiPad || !parent) {
    log("show action sheet from ipad");
    actionQuery_->showInView(screen->view());
  } else {
    log("show action sheet from iphone");
    actionQuery_->showInView(parent->view());
  }
}

void UploadMediaPicker::hideActionSheet() {
  // Closing goes through the cancel index, which sheetClickedButtonAtIndex ignores, so hiding the
  // sheet never starts a picker.
  if (actionQuery_ && actionQuery_->isShown())
    actionQuery_->dismissWithClickedButtonIndex(actionQuery_->cancelButtonIndex(), false);
}

void UploadMediaPicker::sheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) {
  // Tested before the switch, so cancel is recognised whatever index the sheet gave it, even one
  // equal to a constant below.
  if (index == sheet.cancelButtonIndex()) return;
  switch (index) {
    case kTakePicture:
      return showImagePickerForSourceType(platform::ImagePickerSource::Camera, platform::ImagePickerMediaImage);
    case kTakeVideo:
      return showImagePickerForSourceType(platform::ImagePickerSource::Camera, platform::ImagePickerMediaMovie);
    case kImportGallery:
      return showImagePickerForSourceType(platform::ImagePickerSource::PhotoLibrary,
                                          platform::ImagePickerMediaImage | platform::ImagePickerMediaMovie);
    default:
      return;
  }
}

void UploadMediaPicker::showImagePickerForSourceType(platform::ImagePickerSource source, unsigned mediaTypes) {
  const auto delegate = navigator_.lock();
  const auto screen = screen_.lock();
  if (!delegate || !screen) return;
  // A picker lists its source when its view loads: another source needs
  // another picker.
  if (!imagePicker_ || imagePicker_->sourceType() != source) {
    imagePicker_ = std::make_shared<platform::ImagePickerController>();
    imagePicker_->setDelegate(weak_from_this());
    // The popover wraps the previous picker, so it is dropped with it and made again when next
    // needed.
    popover_.reset();
  }
  // A source the picker refuses ends the call with nothing presented.
  if (!imagePicker_->setSourceType(source)) return;
  imagePicker_->setMediaTypes(mediaTypes);
  // On the tablet the library opens in a popover over the screen. The camera, and everything on
  // the phone, is presented through the navigation controller.
  if (common().isiPad && source != platform::ImagePickerSource::Camera) {
    if (!popover_) popover_ = platform::PopoverController::create(imagePicker_);
    popover_->presentFromRect(screen->view()->bounds(), screen->view());
  } else if (const auto nav = delegate->getNavigationController()) {
    nav->presentViewController(imagePicker_, true);
  }
}

void UploadMediaPicker::hideImagePicker() {
  // The picker may be up in either of two ways, so the popover is tried first and then the
  // presenting controller. When neither applies, the call does nothing.
  if (popover_ && popover_->isPopoverVisible()) {
    popover_->dismissPopoverAnimated(true);
  } else if (imagePicker_ && imagePicker_->presentingViewController()) {
    imagePicker_->presentingViewController()->dismissViewControllerAnimated(true);
  }
}

void UploadMediaPicker::didCancel(platform::ImagePickerController& /*picker*/) {
  log("imagePickerControllerDidCancel");
  hideImagePicker();
}

void UploadMediaPicker::didFailPicking(platform::ImagePickerController& /*picker*/,
                                       const platform::ImagePickerFailure& failure) {
  log(std::string("imagePickerControllerDidFail") + (failure.tooLarge ? ": too large" : ""));
  hideImagePicker();
  if (const auto delegate = navigator_.lock()) delegate->alertFileRefused(failure);
}

// Without a date format the raw seconds stand in for the time. For a picture at second 0 in UTC
// the name is "IMG_19700101_000000.jpg", or "IMG_0.jpg" in the fallback.
std::string UploadMediaPicker::uploadNameFor(bool movie, int64_t seconds, const platform::TimeZone& zone) {
  const auto format = platform::DateFormat::create("yyyyMMdd_HHmmss", zone);
  const std::string time = format ? format->format(seconds) : std::to_string(seconds);
  return (movie ? "VID_" : "IMG_") + time + (movie ? ".mov" : ".jpg");
}

void UploadMediaPicker::didFinishPicking(platform::ImagePickerController& /*picker*/,
                                         const platform::ImagePickerInfo& info) {
  const auto delegate = navigator_.lock();
  if (!delegate) return;
  const auto loop = platform::MainLoop::current();
  // The name carries the moment of picking, read from the loop's clock; with no current loop it is
  // second 0.
  const auto now = static_cast<int64_t>(loop ? loop->clock().wallTime() : 0);
  const bool movie = info.mediaType == platform::ImagePickerMediaMovie;
  const std::string name = uploadNameFor(movie, now, common().timeZone);
  std::string local;
  if (movie) {
    local = info.mediaUrl ? info.mediaUrl->filePath().value_or("") : "";
  } else {
    // An edited picture wins over the original. If both are missing, or there is no uploads
    // folder, nothing is written and local stays empty.
    const auto& picture = info.editedImage ? info.editedImage : info.originalImage;
    const auto uploads = delegate->uploadsDirectory();
    const auto written = picture && uploads ? UploadQueue::writeIntoUploads(*uploads, picture->bytes()) : std::nullopt;
    local = written.value_or("");
  }
  hideImagePicker();
  // One check covers each way of ending without a file: a movie with no URL or file path, a
  // missing picture, and a failed write.
  if (local.empty()) {
    delegate->alertWithMessage(common().localized("FileUploadError"));
    return;
  }
  // For path_ "/photos" and a name that needs no escaping, "IMG_0.jpg" is sent to
  // "/photos/.IMG_0.jpg", while the plain name is passed separately.
  delegate->addToUpload(name, path_ + "/." + REST::escapeName(name), local, 0);
}
