// The folder screen of the open device, as far as opening a device needs
// it: the path it shows and its title (the device's name at the device
// root "/", the disk's label at the top of a disk, else the last path
// component unescaped). The listing, its rows and the folder operations
// come with folder browsing.
#pragma once

#include <memory>
#include <string>

#include "nas-app/CommonListView.h"

class DirListView : public CommonListView {
 public:
  static std::shared_ptr<DirListView> create(std::weak_ptr<CommonDelegate> appDelegate, std::string path,
                                             bool isDiskEntry);
  DirListView(std::weak_ptr<CommonDelegate> appDelegate, std::string path, bool isDiskEntry);

  std::string kind() const override { return "DirListView"; }
  const std::string& path() const { return path_; }
  bool isDiskEntry() const { return isDiskEntry_; }

  // The title rule above.
  static std::string titleFor(const std::string& path, bool isDiskEntry, const std::string& deviceName,
                              const std::string& diskLabel);

  int numberOfRows(platform::TableView&, int) override { return 0; }
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView&, const platform::IndexPath&) override {
    return nullptr;
  }
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

 private:
  const std::string path_;
  const bool isDiskEntry_;
};
