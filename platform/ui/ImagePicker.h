#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Image.h"
#include "Url.h"
#include "ui/ViewController.h"

namespace platform {

class Button;
class ImagePickerController;
class ScrollView;

enum class ImagePickerSource { PhotoLibrary, Camera, SavedPhotosAlbum };

// What comes with a picked image.
struct ImagePickerInfo {
  std::string mediaType = "public.image";
  Url referenceUrl;  // the picture's file
};

class ImagePickerDelegate {
 public:
  virtual ~ImagePickerDelegate() = default;
  virtual void didFinishPicking(ImagePickerController&, const Image&, const ImagePickerInfo&) {}
  virtual void didCancel(ImagePickerController&) {}
};

// Lets the user choose a picture of the device: the pictures of the library
// folder as a list of buttons named after their files (only files whose
// picture size can be read), and Cancel. A tap on one tells the delegate
// the image and its info; Cancel tells did-cancel. Dismissing is the
// delegate's part, as with the toolkit this stands in for.
//
// This device has no camera: that source is never available. The library
// sources are available once a library folder is set.
class ImagePickerController : public ViewController {
 public:
  static constexpr double kRowHeight = 44;

  // The folder of the device's pictures (process-wide; empty: none).
  static void setLibraryFolder(std::string folder);
  static bool isSourceTypeAvailable(ImagePickerSource source);

  ImagePickerController();

  void setDelegate(std::weak_ptr<ImagePickerDelegate> delegate) { delegate_ = std::move(delegate); }
  ImagePickerSource sourceType() const { return source_; }
  // False (and no change) for a source that is not available.
  bool setSourceType(ImagePickerSource source);

  // The file names offered, as shown.
  const std::vector<std::string>& pictureNames() const { return names_; }

  void viewDidLoad() override;

 private:
  void picked(const std::string& name);
  void cancelled();

  std::weak_ptr<ImagePickerDelegate> delegate_;
  ImagePickerSource source_ = ImagePickerSource::PhotoLibrary;
  std::vector<std::string> names_;
};

}  // namespace platform
