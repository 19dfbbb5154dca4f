/*
 * Builds a folder screen and fixes its title at creation, from the device name and disk label the
 * shared state holds then.
 */
#include "nas-app/DirListView.h"

#include <utility>

#include "Url.h"
#include "nas-app/CommonDelegate.h"

std::shared_ptr<DirListView> DirListView::create(std::weak_ptr<CommonDelegate> appDelegate, std::string path,
                                                 bool isDiskEntry) {
  // The path is moved away here, so the title below reads it back from the view; with the delegate
  // gone, no title is set.
  auto view = std::make_shared<DirListView>(appDelegate, std::move(path), isDiskEntry);
  if (const auto delegate = appDelegate.lock()) {
    const Common& common = delegate->common();
    view->setTitle(titleFor(view->path(), isDiskEntry, common.currentDeviceName, common.currentDiskLabel));
  }
  return view;
}

DirListView::DirListView(std::weak_ptr<CommonDelegate> appDelegate, std::string path, bool isDiskEntry)
    : CommonListView(std::move(appDelegate)), path_(std::move(path)), isDiskEntry_(isDiskEntry) {}

std::string DirListView::titleFor(const std::string& path, bool isDiskEntry, const std::string& deviceName,
                                  const std::string& diskLabel) {
  if (isDiskEntry) return diskLabel;
  if (Common::isRootDirectory(path)) return deviceName;
  // "/Music/My%20Songs" gives "My%20Songs", shown as "My Songs"; a component that can't be
  // unescaped is shown raw.
  const std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  return platform::Url::unescape(last).value_or(last);
}
