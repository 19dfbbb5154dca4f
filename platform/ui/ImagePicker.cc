#include "ui/ImagePicker.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "AsciiLower.h"
#include "FileManager.h"
#include "ui/Button.h"
#include "ui/ScrollView.h"

namespace platform {

namespace {

std::string& libraryFolder() {
  static std::string folder;
  return folder;
}

std::string& cameraFolder() {
  static std::string folder;
  return folder;
}

const std::string& folderOf(ImagePickerSource source) {
  return source == ImagePickerSource::Camera ? cameraFolder() : libraryFolder();
}

bool isMovie(const std::string& path) {
  const auto url = Url::fileUrl(path);
  if (!url) return false;
  const std::string ext = asciiLower(url->extension());
  return ext == "mov" || ext == "mp4" || ext == "m4v";
}

// What the file at `path` is to the picker, if anything.
std::optional<ImagePickerMedia> mediaOf(const std::string& path, std::optional<Image>* image) {
  if (isMovie(path)) return ImagePickerMediaMovie;
  const auto bytes = FileManager::readFile(path);
  auto picture = bytes ? Image::fromBytes(*bytes) : std::nullopt;
  if (!picture) return std::nullopt;
  if (image) *image = std::move(picture);
  return ImagePickerMediaImage;
}

}  // namespace

void ImagePickerController::setLibraryFolder(std::string folder) { libraryFolder() = std::move(folder); }

void ImagePickerController::setCameraFolder(std::string folder) { cameraFolder() = std::move(folder); }

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSource source) {
  const std::string& folder = folderOf(source);
  return !folder.empty() && FileManager::isDirectory(folder);
}

ImagePickerController::ImagePickerController() { setTitle("Photos"); }

bool ImagePickerController::setSourceType(ImagePickerSource source) {
  if (!isSourceTypeAvailable(source)) return false;
  source_ = source;
  return true;
}

void ImagePickerController::viewDidLoad() {
  names_.clear();
  std::error_code error;
  if (isSourceTypeAvailable(source_)) {
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(source_), error)) {
      if (!entry.is_regular_file(error)) continue;
      const auto media = mediaOf(entry.path().string(), nullptr);
      if (media && (mediaTypes_ & *media)) names_.push_back(entry.path().filename().string());
    }
  }
  std::sort(names_.begin(), names_.end());

  const Rect area = view()->bounds();
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto cancel = std::make_shared<Button>(ButtonType::RoundedRect, Rect(area.size.width - 88, 28, 80, 32));
  cancel->setTitle("Cancel");
  cancel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
  cancel->addAction(ControlEventTouchUpInside, [weak] {
    if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->cancelled();
  });
  const double top = 68;
  auto list = std::make_shared<ScrollView>(Rect(0, top, area.size.width, area.size.height - top));
  list->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  list->setContentSize(Size{area.size.width, kRowHeight * static_cast<double>(names_.size())});
  for (std::size_t i = 0; i < names_.size(); ++i) {
    auto row = std::make_shared<Button>(ButtonType::Custom, Rect(0, kRowHeight * static_cast<double>(i), area.size.width, kRowHeight));
    row->setTitle(names_[i]);
    row->setAutoresizingMask(AutoresizingFlexibleWidth);
    const std::string name = names_[i];
    row->addAction(ControlEventTouchUpInside, [weak, name] {
      if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->picked(name);
    });
    list->addSubview(row);
  }
  view()->addSubview(list);
  view()->addSubview(cancel);
}

void ImagePickerController::picked(const std::string& name) {
  // Gone or changed since the list was made: nothing to hand over.
  pickFile((std::filesystem::path(folderOf(source_)) / name).string());
}

bool ImagePickerController::pickFile(const std::string& path) {
  ImagePickerInfo info;
  const auto media = mediaOf(path, &info.originalImage);
  const auto url = Url::fileUrl(path);
  if (!media || !(mediaTypes_ & *media) || !url || !FileManager::exists(path)) return false;
  info.mediaType = *media;
  info.referenceUrl = *url;
  if (*media == ImagePickerMediaMovie) info.mediaUrl = url;
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didFinishPicking(*this, info);
  return true;
}

void ImagePickerController::pickFailed(const ImagePickerFailure& failure) {
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didFailPicking(*this, failure);
}

void ImagePickerController::cancelled() {
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didCancel(*this);
}

}  // namespace platform
