/*
 * Shows a file with two image views in the same square, of which setEntry leaves exactly one
 * visible: iconView_ for a type icon, thumbnailView_ for a picture. The choice follows the file
 * name's type as Common judges it, and pictureName_ records what was chosen. The texts come from
 * static helpers that need no cell. Dimming is apart from the entry: setEntry does not touch it,
 * so a reused cell stays dimmed until setDisabled is called again.
 */
#include "nas-app/cells/FileTableViewCell.h"

#include <cstdio>
#include <utility>

#include "platform/FileManager.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "nas-app/state/AppAssets.h"
#include "nas-app/state/Common.h"

FileTableViewCell::FileTableViewCell(std::string reuseIdentifier, const Common& common)
    : DisplayCell(std::move(reuseIdentifier)),
      infoLabel_(std::make_shared<platform::Label>()),
      iconView_(std::make_shared<platform::ImageView>()),
      thumbnailView_(std::make_shared<platform::ImageView>()) {
  infoLabel_->setFont(common.fontOfSize(11));
  infoLabel_->setTextColor(common.textColor());
  infoLabel_->setBackgroundColor(platform::Color::clear());
  contentView()->addSubview(infoLabel_);
  iconView_->setImage(appImage("file.png"));
  contentView()->addSubview(iconView_);
  thumbnailView_->setImage(appImage("thumbnail.png"));
  // Filling keeps the picture's proportions and lets the longer side run over the square; the
  // clipping below cuts that off, or it would be drawn over the name.
  thumbnailView_->setContentMode(platform::ContentMode::AspectFill);
  thumbnailView_->setClipsToBounds(true);
  contentView()->addSubview(thumbnailView_);
  setAccessoryType(platform::TableViewCellAccessory::kNone);
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
}

std::string FileTableViewCell::formatSize(int64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // The second condition keeps the index inside kUnits, so values past TB stay in TB. 3000000
  // bytes become 2929.7, then 2.86, shown as "3MB".
  while (value > 1024 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
    value /= 1024;
    ++unit;
  }
  // Ample room: the largest int64_t gives "8388608TB".
  char text[64];
  std::snprintf(text, sizeof text, "%1.0f%s", value, kUnits[unit]);
  return text;
}

std::string FileTableViewCell::infoText(const DirEntry& entry, platform::TimeZone zone) {
  std::string info = entry.size ? formatSize(*entry.size) : "";
  if (entry.mtime) {
    const auto format = platform::DateFormat::create(kDateFormat, zone);
    info += ", modified on " + (format ? format->format(*entry.mtime) : "");
  }
  return info;
}

void FileTableViewCell::setEntry(const DirEntry& entry, const Common& common) {
  nameLabel()->setText(entry.name);
  infoLabel_->setText(infoText(entry, common.timeZone));
  const bool picture = common.isImageType(entry.name);
  iconView_->setHidden(picture);
  thumbnailView_->setHidden(!picture);
  if (picture) {
    std::optional<platform::Image> miniature;
    // The miniature is read from its file again at each call. A file that cannot be read or made
    // into an image leaves `miniature` empty, and the generic picture is shown instead.
    if (entry.thumbnailDownloadState == 2 && !entry.thumbnailPath.empty()) {
      platform::Log::write("thumbnailLoaded: thumbnailPath: " + entry.thumbnailPath);
      if (auto bytes = platform::FileManager::readFile(entry.thumbnailPath)) {
        miniature = platform::Image::fromBytes(std::move(*bytes));
      }
    }
    pictureName_ = miniature ? entry.thumbnailPath : "thumbnail.png";
    thumbnailView_->setImage(miniature ? miniature : appImage("thumbnail.png"));
  } else {
    if (common.isAudioType(entry.name) || common.isDocumentType(entry.name)) {
      // The extension itself names the icon, "report.pdf" giving "pdf.png", so a new audio or
      // document type in Common needs an asset of that name.
      pictureName_ = Common::getFileExtension(entry.name) + ".png";
    } else if (common.isVideoType(entry.name)) {
      pictureName_ = "film.png";
    } else {
      pictureName_ = "file.png";
    }
    iconView_->setImage(appImage(pictureName_));
  }
  setNeedsLayout();
}

void FileTableViewCell::setDisabled(bool disabled) {
  // Kept for isDisabled(); here it only dims the views and does not stop the row from being
  // selected.
  disabled_ = disabled;
  const double alpha = disabled ? 0.5 : 1.0;
  nameLabel()->setAlpha(alpha);
  infoLabel_->setAlpha(alpha);
  iconView_->setAlpha(alpha);
  thumbnailView_->setAlpha(alpha);
}

void FileTableViewCell::layoutSubviews() {
  DisplayCell::layoutSubviews();
  const platform::Rect content = contentView()->frame();
  const double width = content.size.width - kIconSquare;
  if (const auto& name = nameLabel()) name->setFrame({kIconSquare, kNameTop, width, kNameHeight});
  infoLabel_->setFrame({kIconSquare, kInfoTop, width, kInfoHeight});
  const auto& image = iconView_->image();
  const double w = image ? image->width() : 0, h = image ? image->height() : 0;
  iconView_->setFrame(platform::Rect((kIconSquare - w) / 2, (kIconSquare - h) / 2, w, h).integral());
  // The square spans 7 to 43, from the top of the name to the bottom of the info line (31 + 12),
  // with (50 - 36) / 2 = 7 points at its left.
  thumbnailView_->setFrame({(kIconSquare - kThumbnailSide) / 2, kNameTop, kThumbnailSide, kThumbnailSide});
}
