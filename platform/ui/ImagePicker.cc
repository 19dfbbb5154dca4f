#include "ui/ImagePicker.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "FileManager.h"
#include "ui/Button.h"
#include "ui/ScrollView.h"

namespace platform {

namespace {

std::string& libraryFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

void ImagePickerController::setLibraryFolder(std::string folder) { libraryFolder() = std::move(folder); }

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSource source) {
  return source != ImagePickerSource::Camera && !libraryFolder().empty() && FileManager::isDirectory(libraryFolder());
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
    for (const auto& entry : std::filesystem::directory_iterator(libraryFolder(), error)) {
      if (!entry.is_regular_file(error)) continue;
      const auto bytes = FileManager::readFile(entry.path().string());
      if (bytes && Image::fromBytes(*bytes)) names_.push_back(entry.path().filename().string());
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
  const std::string path = (std::filesystem::path(libraryFolder()) / name).string();
  const auto bytes = FileManager::readFile(path);
  const auto image = bytes ? Image::fromBytes(*bytes) : std::nullopt;
  const auto url = Url::fileUrl(path);
  // Gone or changed since the list was made: nothing to hand over.
  if (!image || !url) return;
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didFinishPicking(*this, *image, ImagePickerInfo{"public.image", *url});
}

void ImagePickerController::cancelled() {
  auto keep = shared_from_this();
  if (auto d = delegate_.lock()) d->didCancel(*this);
}

}  // namespace platform
