#pragma once

#include <memory>
#include <string>

#include "nas/client/stel.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

class Common;

// The device list's row: the device's state as an icon (router_on active,
// router_off inactive, router_connect with a spinning indicator while no
// state is known), its name ("name / disk label" for an active one-disk
// device, kLocalName for the device found on the local network), a
// disclosure mark when it can be opened, and for a device shared by
// someone else a badge over the icon and "Shared_by <owner>" below the name.
// States and ownership come from Common; the record is only read.
class DeviceTableViewCell : public uicommon::DisplayCell {
 public:
  static constexpr double kIconSquare = 50;
  static constexpr double kConnectingHeight = 50;
  static constexpr double kInfoTop = 34.5;
  static constexpr double kInfoHeight = 12;
  static constexpr double kNameHeight = 43;
  static constexpr const char* kLocalName = "Brennock";

  // `common` outlives the cell.
  DeviceTableViewCell(std::string reuseIdentifier, const Common& common);

  std::string kind() const override { return "DeviceTableViewCell"; }

  // Shows the device; a null record changes nothing.
  void setLanDevice(const LanDeviceInfo* device);

  const std::shared_ptr<platform::ImageView>& iconView() const { return iconView_; }
  const std::shared_ptr<platform::ActivityIndicator>& connectingView() const { return connectingView_; }
  const std::shared_ptr<platform::ImageView>& sharedView() const { return sharedView_; }
  const std::shared_ptr<platform::Label>& infoLabel() const { return infoLabel_; }
  // Which state picture the icon shows ("router_on.png" ...).
  const std::string& iconName() const { return iconName_; }

  void layoutSubviews() override;

 private:
  const Common& common_;
  void setIcon(const std::string& name);

  std::shared_ptr<platform::ImageView> iconView_;
  std::shared_ptr<platform::ActivityIndicator> connectingView_;
  std::shared_ptr<platform::ImageView> sharedView_;
  std::shared_ptr<platform::Label> infoLabel_;
  std::string iconName_;
};
