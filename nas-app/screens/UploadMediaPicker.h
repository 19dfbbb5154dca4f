// The folder screen's camera button: the action sheet that offers taking a
// picture or a video or importing from the library, the image picker, and
// the hand-over of what was picked to the upload queue as a new file of the
// folder, named IMG_<time>.jpg or VID_<time>.mov and sent under its hidden
// name "/.<name>".
//
// Invariants (main thread only):
// - A picture's bytes are written into the queue's uploads folder before
//   queueing; when that fails "FileUploadError" is shown and nothing is
//   queued. A movie is queued from the picker's file (the queue copies it).
// - A chosen file the picker could not have is said so the same way: too
//   large ("FileTooLargeToUpload", with the largest size taken) or
//   "FileUploadError".
// - One sheet and one picker per screen and source, made on first use and
//   kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateFormat.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/ViewController.h"

class Common;
class Navigator;

class UploadMediaPicker : public platform::ActionSheetDelegate,
                          public platform::ImagePickerDelegate,
                          public std::enable_shared_from_this<UploadMediaPicker> {
 public:
  // `screen` shows the sheet and presents the picker; `path` is its folder.
  UploadMediaPicker(std::weak_ptr<Navigator> navigator, Common& common, std::weak_ptr<platform::ViewController> screen,
                    std::string path);

  void showActionSheet();
  void hideActionSheet();
  void sheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;
  void showImagePickerForSourceType(platform::ImagePickerSource source, unsigned mediaTypes);
  void hideImagePicker();
  void didFinishPicking(platform::ImagePickerController& picker, const platform::ImagePickerInfo& info) override;
  void didCancel(platform::ImagePickerController& picker) override;
  void didFailPicking(platform::ImagePickerController& picker, const platform::ImagePickerFailure& failure) override;

  // "IMG_yyyyMMdd_HHmmss.jpg" or "VID_yyyyMMdd_HHmmss.mov" for `seconds`
  // since 1970 in `zone`.
  static std::string uploadNameFor(bool movie, int64_t seconds, const platform::TimeZone& zone);

  const std::shared_ptr<platform::ActionSheet>& actionSheet() const { return actionQuery_; }
  const std::shared_ptr<platform::ImagePickerController>& imagePicker() const { return imagePicker_; }
  const std::shared_ptr<platform::PopoverController>& popover() const { return popover_; }

 private:
  const std::weak_ptr<Navigator> navigator_;
  Common& common() const { return *common_; }
  // Kept alive: a screen may outlive the application that made it.
  std::shared_ptr<Common> common_;
  const std::weak_ptr<platform::ViewController> screen_;
  const std::string path_;
  std::shared_ptr<platform::ActionSheet> actionQuery_;
  std::shared_ptr<platform::ImagePickerController> imagePicker_;
  std::shared_ptr<platform::PopoverController> popover_;
};
