// Uploads on the whole application against the simulated home network:
// the device Home (10, gateway 1 on line) with "Disk1" and "My Disk", a
// picture library for the image picker, the queue's database and its
// uploads folder in the sandbox. What the app asked is read from the
// device's log, what arrived from its disk; notifications and the queue's
// progress from the app's log lines.
#ifndef TESTS_NAS_APP_UPLOAD_FIXTURE_H_
#define TESTS_NAS_APP_UPLOAD_FIXTURE_H_

#include <dirent.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Url.h"
#include "browse_fixture.h"
#include "platform/media/MediaDigest.h"
#include "nas-app/transfer/DbHelper.h"
#include "nas-app/transfer/UploadQueue.h"
#include "platform/ui/ImagePicker.h"

class UploadAppTest : public BrowseAppTest {
 public:
  // One request that reached the device for an upload's hidden file.
  struct DeviceStep {
    std::string action;  // create, props, write, rename, unlink
    std::string detail;  // write: "<offset>:<body bytes>"; rename: the "to" and replace
    friend bool operator==(const DeviceStep& a, const DeviceStep& b) {
      return a.action == b.action && a.detail == b.detail;
    }
    friend std::ostream& operator<<(std::ostream& out, const DeviceStep& s) {
      return out << s.action << "(" << s.detail << ")";
    }
  };

 protected:
  // Home (10) on line with "Disk1", "My Disk" and "localhost"; with
  // `cellar` also Cellar (20, "Disk1") behind gateway 2, which is off line.
  void startDevices(bool cellar = false) {
    Account account;
    account.gateways = {gateway(1, "CONNECTED")};
    account.devices = {device(1, "Home", "")};
    std::vector<std::pair<int, std::string>> disks{{kHome, "Disk1"}, {kHome, "My Disk"}, {kHome, "localhost"}};
    if (cellar) {
      account.gateways.push_back(gateway(2, "CONNECTED"));
      account.devices.push_back(device(2, "Cellar", ""));
      disks.emplace_back(kCellar, "Disk1");
    }
    startAccount(account, disks);
    if (cellar) {
      ASSERT_TRUE(net_.setGatewayOffline(2, true));
    }
  }
  testsupport::NasDevice cellar() const { return testsupport::NasDevice(net_, kCellar); }

  void SetUp() override {
    BrowseAppTest::SetUp();
    gallery_ = sandbox_->root() + "/Gallery";
    ASSERT_TRUE(platform::FileManager::makeDirectory(gallery_));
    platform::ImagePickerController::setLibraryFolder(gallery_);
    camera_ = sandbox_->root() + "/Camera";
    ASSERT_TRUE(platform::FileManager::makeDirectory(camera_));
    platform::ImagePickerController::setCameraFolder(camera_);
  }
  void TearDown() override {
    BrowseAppTest::TearDown();
    platform::ImagePickerController::setLibraryFolder("");
    platform::ImagePickerController::setCameraFolder("");
  }

  static std::string sha256(const std::optional<std::string>& bytes) {
    if (!bytes) return "unreadable";
    platform::MediaDigest digest;
    digest.add(bytes->data(), bytes->size());
    return digest.hex();
  }
  std::string sha256OnDevice(const std::string& devicePath) const {
    return sha256(platform::FileManager::readFile(home().pathOf(devicePath)));
  }

  std::string uploads() const { return sandbox_->library() + "/Uploads"; }
  std::string database() const { return DbHelper::databasePath(sandbox_->documents()); }
  // A local file of `size` pattern bytes in the uploads folder.
  std::string putUploadSource(const std::string& name, size_t size) {
    EXPECT_TRUE(platform::FileManager::makeDirectory(uploads()));
    const std::string path = uploads() + "/" + name;
    EXPECT_TRUE(platform::FileManager::writeAtomically(path, testsupport::HomeNet::patternBytes(7, size)));
    return path;
  }
  // Queues a row as an earlier run of the app left it.
  int64_t seedRow(const std::string& source, const std::string& url, int64_t sent, int64_t size, int deviceId,
                  const std::string& user, const std::string& disk) {
    // A running app prepares the file first.
    if (app_.delegate) {
      EXPECT_TRUE(waitFor([&] { return delegate().uploadQueue()->databaseReady(); }, "database"));
    }
    auto db = DbHelper::getDatabase(database());
    EXPECT_TRUE(db && DbHelper::setupUploadedFileTableForDatabase(*db));
    const auto id = db ? DbHelper::insertUploadedFile(*db, source, url, static_cast<uint64_t>(sent),
                                                      static_cast<uint64_t>(size), deviceId, user, disk)
                       : std::nullopt;
    EXPECT_TRUE(id);
    return id.value_or(-1);
  }
  // The queue's rows of `user`, read from another connection.
  std::vector<UploadedFile> rows(const std::string& user = kUser) const {
    auto db = DbHelper::getDatabase(database());
    const auto found = db ? DbHelper::selectUploadedFile(*db, user, -1) : std::nullopt;
    return found.value_or(std::vector<UploadedFile>{});
  }
  // The files left in the uploads folder.
  std::vector<std::string> uploadsLeft() const {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(uploads().c_str())) {
      while (const dirent* e = ::readdir(dir))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
      ::closedir(dir);
    }
    return out;
  }

  // The requests that reached Home for the (escaped) path, in order.
  std::vector<DeviceStep> stepsFor(const std::string& escapedPath) const {
    return stepsIn(home().requests(), escapedPath);
  }
  // The requests of a device's log for the (escaped) path, in order.
  static std::vector<DeviceStep> stepsIn(const std::vector<testsupport::HomeNetRequest>& log,
                                         const std::string& escapedPath) {
    std::vector<DeviceStep> out;
    for (const auto& r : log) {
      if (r.path != escapedPath) continue;
      const auto at = r.query.find("action=");
      std::string action = at == std::string::npos ? "read" : r.query.substr(at + 7);
      action = action.substr(0, action.find('&'));
      std::string detail;
      if (action == "write") {
        const auto offset = r.query.find("offset=");
        detail = r.query.substr(offset + 7) + ":" + std::to_string(r.bodyBytes);
      } else if (action == "rename") {
        detail = r.query.substr(r.query.find("to="));
      }
      out.push_back({action, detail});
    }
    return out;
  }

  // The app's log lines that contain `text`, in order.
  std::vector<std::string> logLines(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.find(text) != std::string::npos) out.push_back(line);
    return out;
  }
  // The app's log for a failure's message, without the per-part row updates.
  std::string appLog() const {
    std::string out;
    for (const auto& line : log_.lines())
      if (line.find("Row value") == std::string::npos) out += "LOG " + line + "\n";
    return out;
  }
  // The notifications shown: "<title key>: <message>".
  std::vector<std::string> notifications() const {
    std::vector<std::string> out;
    for (const auto& line : logLines("Notification ")) out.push_back(line.substr(line.find("Notification ") + 13));
    return out;
  }
  bool notified(const std::string& titleKey) const {
    for (const auto& n : notifications())
      if (n.rfind(titleKey + ":", 0) == 0) return true;
    return false;
  }
  // The sent values the queue recorded, in order.
  std::vector<int64_t> sentRecorded() const {
    std::vector<int64_t> out;
    for (const auto& line : logLines("Row value sent=")) out.push_back(std::stoll(line.substr(line.find('=') + 1)));
    return out;
  }

  // Waits until `count` notifications were shown in all, no pass runs and
  // the work queue is idle; within `seconds` (more for a large upload).
  bool waitForNotifications(size_t count, double seconds = kWait) {
    return ui_->waitFor(
        [&] {
          if (notifications().size() < count || delegate().isUploadOn()) return false;
          settleClient();
          return !delegate().isUploadOn();
        },
        seconds, std::to_string(count) + " notifications");
  }
  // Waits until no pass runs and the work queue is idle.
  bool waitForNoPass() {
    return waitFor(
        [&] {
          settleClient();
          return !delegate().isUploadOn();
        },
        "no pass running");
  }
  // Closes the alerts the notifications opened.
  static void closeAlerts() {
    while (const auto alert = platform::AlertPresentation::visible())
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
  }
  // Waits until the pass has ended with `count` rows left.
  bool waitForPassEnded(size_t count) {
    return waitFor(
        [&] {
          settleClient();
          return !delegate().isUploadOn() && rows().size() == count;
        },
        "the pass ended with " + std::to_string(count) + " rows");
  }

  // Launches on the phone and opens /My Disk/Photos (made first).
  void openPhotos() {
    ASSERT_TRUE(makeFolder("/My Disk/Photos"));
    launchAtRoot("iPhone");
    ASSERT_TRUE(tapEntry("My Disk")) << ui().lastFailure();
    ASSERT_TRUE(waitForFolder("")) << net_.output();
    ASSERT_TRUE(tapEntry("Photos")) << ui().lastFailure();
    ASSERT_TRUE(waitForFolder("/Photos")) << net_.output();
  }
  std::shared_ptr<platform::BarButtonItem> cameraItem() {
    for (const auto& item : folder()->standardToolbarItems())
      if (item->systemItem() == platform::BarButtonSystemItem::Camera) return item;
    return nullptr;
  }
  // Taps the camera button, then `choice` of its action sheet ("" when the
  // library opens at once), and picks `file`.
  bool pickWithCameraButton(const std::string& choice, const std::string& file) {
    const auto item = cameraItem();
    if (!item || !item->isEnabled() || !ui().tapBarItem(item)) return false;
    if (!choice.empty() && !ui().tapAlertButton(text(choice))) return false;
    const auto picker = folder()->mediaPicker() ? folder()->mediaPicker()->imagePicker() : nullptr;
    if (!picker || !waitFor([&] { return picker->presentingViewController() != nullptr; }, "the picker shown"))
      return false;
    settleTransitions(*nav());
    return ui().pickImage(picker, file);
  }

  platform::Log::Capture log_;
  std::string gallery_;
  std::string camera_;  // what the camera takes
};

#endif  // TESTS_NAS_APP_UPLOAD_FIXTURE_H_
