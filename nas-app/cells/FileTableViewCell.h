#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DateFormat.h"
#include "nas-app/state/DirEntry.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

class Common;

// A file row of the folder screen: the name, an info line (size and, when
// known, ", modified on <MMM dd, yyyy HH:mm>") and either a type icon or,
// for pictures, the fetched miniature (the generic one until it is there).
class FileTableViewCell : public uicommon::DisplayCell {
 public:
  static constexpr double kIconSquare = 50;
  static constexpr double kNameTop = 7;
  static constexpr double kNameHeight = 20;
  static constexpr double kInfoTop = 31;
  static constexpr double kInfoHeight = 12;
  static constexpr double kThumbnailSide = 36;
  static constexpr const char* kDateFormat = "MMM dd, yyyy HH:mm";

  FileTableViewCell(std::string reuseIdentifier, const Common& common);

  std::string kind() const override { return "FileTableViewCell"; }
  // Shows the entry with common's file types, texts and time zone.
  void setEntry(const DirEntry& entry, const Common& common);

  // Bytes divided by 1024 while above 1024, rounded, with B, KB, MB, GB or
  // TB: 1024 -> "1024B", 1536 -> "2KB".
  static std::string formatSize(int64_t bytes);
  // The info line of an entry.
  static std::string infoText(const DirEntry& entry, platform::TimeZone zone);

  const std::shared_ptr<platform::Label>& infoLabel() const { return infoLabel_; }
  const std::shared_ptr<platform::ImageView>& iconView() const { return iconView_; }
  const std::shared_ptr<platform::ImageView>& thumbnailView() const { return thumbnailView_; }
  // The picture shown: an icon name ("pdf.png", "film.png", "file.png"),
  // "thumbnail.png", or the miniature file's path.
  const std::string& pictureName() const { return pictureName_; }
  bool isDisabled() const { return disabled_; }
  void setDisabled(bool disabled);

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::Label> infoLabel_;
  std::shared_ptr<platform::ImageView> iconView_;
  std::shared_ptr<platform::ImageView> thumbnailView_;
  std::string pictureName_;
  bool disabled_ = false;
};
