/*
 * Offers the media files of a folder as a list of buttons and reports the user's choice to a
 * delegate. The folders are process-wide, one for the camera and one for both library sources.
 * reloadList fills the list, and each row's tap goes through picked to handOver; pickFile moves a
 * file from elsewhere into the folder and ends in handOver as well. That method checks the file
 * again before telling the delegate. Cancelling and failures go straight to the delegate.
 */
#include "platform/ui/ImagePicker.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/AsciiLower.h"
#include "platform/FileManager.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/ScrollView.h"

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
  // The photo library and the saved photos album share one folder.
  return source == ImagePickerSource::Camera ? cameraFolder() : libraryFolder();
}

// Judges by the extension alone; the file is not opened and need not exist.
bool isMovie(const std::string& path) {
  const auto url = Url::fileUrl(path);
  if (!url) return false;
  const std::string ext = asciiLower(url->extension());
  return ext == "mov" || ext == "mp4" || ext == "m4v";
}

// What the file at `path` is to the picker, if anything.
std::optional<ImagePickerMedia> mediaOf(const std::string& path, std::optional<Image>* image) {
  // Movies are settled before any reading, so they are not loaded into memory, and `image` stays
  // untouched for them.
  if (isMovie(path)) return ImagePickerMediaMovie;
  const auto bytes = FileManager::readFile(path);
  auto picture = bytes ? Image::fromBytes(*bytes) : std::nullopt;
  if (!picture) return std::nullopt;
  if (image) *image = std::move(picture);
  return ImagePickerMediaImage;
}

// A name that stays inside the folder it is given to.
bool isPlainName(const std::string& name) {
  // Refusing a leading dot also keeps hidden names out.
  return !name.empty() && name != "." && name != ".." && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Moves `path` into `folder` as `wanted` (its own name when that is not a
// plain name of the same extension), or with " 2", " 3", ... before the
// extension when that is taken; where it is now when it cannot be moved.
std::string joinFolder(const std::string& path, const std::string& folder, const std::string& wanted) {
  namespace fs = std::filesystem;
  const fs::path from(path);
  // A file already in the folder stays put; otherwise it would find its own name taken and be
  // renamed to " 2".
  if (folder.empty() || !FileManager::isDirectory(folder) || from.parent_path() == fs::path(folder)) return path;
  // The extension says what the file is: a name may not change it.
  const fs::path base = isPlainName(wanted) && asciiLower(fs::path(wanted).extension().string()) ==
                                                   asciiLower(from.extension().string())
                            ? fs::path(wanted)
                            : from.filename();
  std::error_code error;
  // For "a.jpg" the names tried are "a.jpg", "a 2.jpg", "a 3.jpg" and so on up to 999.
  for (int n = 1; n < 1000; ++n) {
    const std::string name =
        n == 1 ? base.string() : base.stem().string() + " " + std::to_string(n) + base.extension().string();
    const fs::path to = fs::path(folder) / name;
    // Checked before the rename, which can replace an existing file.
    if (fs::exists(to, error)) continue;
    fs::rename(from, to, error);
    if (!error) return to.string();
    // Another file system: a copy, then the original goes.
    if (!fs::copy_file(from, to, error)) return path;
    // The copy is already in place, so a failure to remove the original is ignored.
    fs::remove(from, error);
    return to.string();
  }
  // Every numbered name was taken, so the file is used where it is.
  return path;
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
  const Rect area = view()->bounds();
  // Presented over a whole screen: nothing of that screen shows through.
  view()->setBackgroundColor(Color::white());
  // The buttons' actions hold the controller weakly: it owns the buttons through its view, and a
  // strong pointer would keep both alive for good.
  std::weak_ptr<ViewController> weak = weak_from_this();
  auto cancel = std::make_shared<Button>(ButtonType::RoundedRect, Rect(area.size.width - 88, 28, 80, 32));
  cancel->setTitle("Cancel");
  cancel->setAutoresizingMask(AutoresizingFlexibleLeftMargin);
  cancel->addAction(ControlEventTouchUpInside, [weak] {
    if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->cancelled();
  });
  // Leaves room for the Cancel button, which ends at 28 + 32 = 60.
  const double top = 68;
  list_ = std::make_shared<ScrollView>(Rect(0, top, area.size.width, area.size.height - top));
  list_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  view()->addSubview(list_);
  view()->addSubview(cancel);
  reloadList();
}

void ImagePickerController::viewWillAppear(bool /*animated*/) {
  // viewDidLoad has just filled the list before the first appearance, so only later ones read the
  // folder again.
  if (shownOnce_) reloadList();
  shownOnce_ = true;
}

// Needs list_, so it may run only once viewDidLoad has created it. A missing folder gives an empty
// list.
void ImagePickerController::reloadList() {
  names_.clear();
  std::error_code error;
  if (isSourceTypeAvailable(source_)) {
    for (const auto& entry : std::filesystem::directory_iterator(folderOf(source_), error)) {
      if (!entry.is_regular_file(error)) continue;
      // A picture is read and decoded just to decide whether it is listed, so the cost grows with
      // the folder.
      const auto media = mediaOf(entry.path().string(), nullptr);
      if (media && (mediaTypes_ & *media)) names_.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no defined order.
  std::sort(names_.begin(), names_.end());

  // The old rows must leave the scroll view before they are forgotten, or they would stay beneath
  // the new ones.
  for (const auto& row : rows_) row->removeFromSuperview();
  rows_.clear();
  const double width = list_->bounds().size.width;
  list_->setContentSize(Size{width, kRowHeight * static_cast<double>(names_.size())});
  std::weak_ptr<ViewController> weak = weak_from_this();
  for (std::size_t i = 0; i < names_.size(); ++i) {
    auto row = std::make_shared<Button>(ButtonType::Custom, Rect(0, kRowHeight * static_cast<double>(i), width, kRowHeight));
    row->setTitle(names_[i]);
    // A custom button's title is white by default: unreadable on the list.
    row->setTitleColor(Color::black());
    row->setAutoresizingMask(AutoresizingFlexibleWidth);
    // The action keeps its own copy, because names_ is rebuilt on each reload.
    const std::string name = names_[i];
    row->addAction(ControlEventTouchUpInside, [weak, name] {
      if (auto self = std::static_pointer_cast<ImagePickerController>(weak.lock())) self->picked(name);
    });
    list_->addSubview(row);
    rows_.push_back(row);
  }
}

void ImagePickerController::picked(const std::string& name) {
  // Gone or changed since the list was made: nothing to hand over.
  handOver((std::filesystem::path(folderOf(source_)) / name).string());
}

bool ImagePickerController::pickFile(const std::string& path, const std::string& name) {
  const auto media = mediaOf(path, nullptr);
  // Checked before the move, so a refused file is left where it was.
  if (!media || !(mediaTypes_ & *media)) return false;
  return handOver(joinFolder(path, folderOf(source_), name));
}

bool ImagePickerController::handOver(const std::string& path) {
  ImagePickerInfo info;
  const auto media = mediaOf(path, &info.originalImage);
  const auto url = Url::fileUrl(path);
  // The existence check matters for movies, which mediaOf accepts by name alone; a vanished
  // picture already fails to read.
  if (!media || !(mediaTypes_ & *media) || !url || !FileManager::exists(path)) return false;
  info.mediaType = *media;
  info.referenceUrl = *url;
  if (*media == ImagePickerMediaMovie) info.mediaUrl = url;
  // The delegate may dismiss the picker and drop its last owner during the call. This keeps it
  // alive until the call returns, and requires that a shared_ptr owns the controller.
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
