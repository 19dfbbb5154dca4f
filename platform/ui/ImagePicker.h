#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileRefusal.h"
#include "platform/Image.h"
#include "platform/Url.h"
#include "platform/ui/ViewController.h"

namespace platform {

class Button;
class ImagePickerController;
class ScrollView;

enum class ImagePickerSource { PhotoLibrary, Camera, SavedPhotosAlbum };
enum ImagePickerMedia : unsigned { ImagePickerMediaImage = 1 << 0, ImagePickerMediaMovie = 1 << 1 };

// What comes with a picked picture or movie.
struct ImagePickerInfo {
  ImagePickerMedia mediaType = ImagePickerMediaImage;
  std::optional<Image> originalImage;  // a picture's
  std::optional<Image> editedImage;    // none: this picker does not edit
  std::optional<Url> mediaUrl;         // a movie's file
  Url referenceUrl;                    // the library's file
};

// Why a file the user chose by other means than the list could not be had.
using ImagePickerFailure = FileRefusal;

class ImagePickerDelegate {
 public:
  virtual ~ImagePickerDelegate() = default;
  virtual void didFinishPicking(ImagePickerController&, const ImagePickerInfo&) {}
  virtual void didCancel(ImagePickerController&) {}
  // A delegate that does not tell the user why hears a cancel.
  virtual void didFailPicking(ImagePickerController& picker, const ImagePickerFailure&) { didCancel(picker); }
};

// Lets the user choose a picture or movie of the device: the library
// folder's files of the allowed media types (pictures whose size can be
// read; movies by extension: mov, mp4, m4v) as a list of buttons named
// after their files, and Cancel. A tap on one tells the delegate what was
// picked; Cancel tells did-cancel. Dismissing is the delegate's part.
//
// The library sources are available once a library folder is set. The
// camera is a folder too (none by default: no camera): what it holds is
// what the camera takes, offered the same way.
class ImagePickerController : public ViewController {
 public:
  static constexpr double kRowHeight = 44;

  // The folder of the device's pictures (process-wide; empty: none).
  static void setLibraryFolder(std::string folder);
  // The folder standing in for the camera (process-wide; empty: none).
  static void setCameraFolder(std::string folder);
  static bool isSourceTypeAvailable(ImagePickerSource source);

  ImagePickerController();

  void setDelegate(std::weak_ptr<ImagePickerDelegate> delegate) { delegate_ = std::move(delegate); }
  ImagePickerSource sourceType() const { return source_; }
  // False (and no change) for a source that is not available.
  bool setSourceType(ImagePickerSource source);

  // ImagePickerMedia flags; pictures only at first.
  unsigned mediaTypes() const { return mediaTypes_; }
  void setMediaTypes(unsigned types) { mediaTypes_ = types; }

  // The file names offered, as shown.
  const std::vector<std::string>& pictureNames() const { return names_; }

  // A file the user chose by other means than the list (a browser's file
  // input): when it is a picture or movie of the allowed types it joins the
  // folder of the source (moved there as `name`, the name the user knows
  // it by, when that is a plain name of the same extension, else under its
  // own; " 2", " 3", ... added when taken) and is handed to the delegate
  // as picked from there, so the list offers it from then on; false (and
  // nothing told) otherwise. A file that cannot be moved is handed over
  // where it is.
  bool pickFile(const std::string& path, const std::string& name = "");
  // A file the user chose by other means could not be had (the browser's
  // upload was refused): the delegate hears why.
  void pickFailed(const ImagePickerFailure& failure);

  void viewDidLoad() override;
  // The list is read again each time the picker shows anew.
  void viewWillAppear(bool animated) override;

 private:
  void picked(const std::string& name);
  bool handOver(const std::string& path);
  void reloadList();
  void cancelled();

  std::weak_ptr<ImagePickerDelegate> delegate_;
  ImagePickerSource source_ = ImagePickerSource::PhotoLibrary;
  unsigned mediaTypes_ = ImagePickerMediaImage;
  std::vector<std::string> names_;
  std::shared_ptr<ScrollView> list_;
  std::vector<std::shared_ptr<Button>> rows_;
  bool shownOnce_ = false;
};

}  // namespace platform
