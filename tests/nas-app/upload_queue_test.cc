// The persistent upload queue in the running application: from the folder
// screen's camera button to the device's file under its final name, and
// what a failure does to the row, its local file and the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "platform/Format.h"
#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas/local_search.h"
#include "support/ssdp_home.h"
#include "upload_fixture.h"

namespace {

using Steps = std::vector<UploadAppTest::DeviceStep>;
using Strings = std::vector<std::string>;
using testsupport::NasDeviceKnobs;

// A JPEG as far as the picker reads it (a frame header), then `size` bytes.
std::string jpegBytes(size_t size) {
  return std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x01\x01\x11\x00", 15) +
         testsupport::HomeNet::patternBytes(5, size) + "\xFF\xD9";
}

class UploadQueueTest : public UploadAppTest {
 protected:
  // The only file of the device folder whose name matches `pattern`.
  std::string onlyFileLike(const std::string& deviceFolder, const std::string& pattern) {
    std::string found;
    int count = 0;
    DIR* dir = ::opendir(home().pathOf(deviceFolder).c_str());
    while (const dirent* e = dir ? ::readdir(dir) : nullptr)
      if (std::regex_match(e->d_name, std::regex(pattern))) {
        found = e->d_name;
        ++count;
      }
    if (dir) ::closedir(dir);
    EXPECT_EQ(count, 1) << pattern;
    return found;
  }
  // Reopens the folder screen of /Photos so it reads its listing again.
  bool reopenPhotos() {
    nav()->popViewControllerAnimated(false);
    return waitForFolder("") && tapEntry("Photos") && waitForFolder("/Photos");
  }
  // Asks the queue to go on, as the end of a download does.
  void trigger() { delegate().checkUploadStateForDeviceId(-1); }
};

// A movie imported from the library goes under a hidden name in parts of
// 64000 bytes, each recorded once acknowledged, then gets its final name;
// a picture taken, which the app writes, goes the same way.
TEST_F(UploadQueueTest, LibraryMovieAndPictureReachTheirFolderUnderTheirFinalNames) {
  startDevices();
  const std::string movie = testsupport::HomeNet::patternBytes(3, 150000);
  ASSERT_TRUE(platform::FileManager::writeAtomically(gallery_ + "/clip.mov", movie));
  const std::string jpeg = jpegBytes(70000);
  ASSERT_TRUE(platform::FileManager::writeAtomically(camera_ + "/pic.jpg", jpeg));
  openPhotos();
  ASSERT_TRUE(home().clearLog());

  // What the app wrote for the picture, taken when it says it is queued.
  Strings written;
  const auto owner = std::make_shared<int>(0);
  common().center().observe(kWillShowAlert, nullptr, owner, [&](const platform::Notification&) {
    for (const auto& name : uploadsLeft()) written.push_back(*platform::FileManager::readFile(uploads() + "/" + name));
  });

  ASSERT_TRUE(pickWithCameraButton("Import_gallery", "clip.mov")) << ui().lastFailure();
  ASSERT_TRUE(waitForNotifications(2)) << net_.output();
  EXPECT_TRUE(rows().empty());
  const std::string video = onlyFileLike("/My Disk/Photos", R"(VID_\d{8}_\d{6}\.mov)");
  EXPECT_EQ(stepsFor("/My%20Disk/Photos/." + video),
            (Steps{{"create", ""},
                   {"write", "0:64000"},
                   {"write", "64000:64000"},
                   {"write", "128000:22000"},
                   {"rename", "to=/Photos/" + video + "&replace=1"}}));
  EXPECT_EQ(sentRecorded(), (std::vector<int64_t>{64000, 128000, 150000}));
  EXPECT_EQ(sha256OnDevice("/My Disk/Photos/" + video), sha256(movie));
  EXPECT_FALSE(platform::FileManager::exists(home().pathOf("/My Disk/Photos/." + video)));
  EXPECT_EQ(uploadsLeft(), Strings{}) << "the queue's copy is gone";
  EXPECT_TRUE(platform::FileManager::exists(gallery_ + "/clip.mov")) << "the library keeps its movie";
  EXPECT_EQ(notifications(), (Strings{"Upload_added: " + video + " will be uploaded.",
                                      "Upload_success: " + video + " was uploaded."}));
  closeAlerts();
  ASSERT_TRUE(reopenPhotos());
  EXPECT_TRUE(rowOfEntry(video).has_value());

  ASSERT_TRUE(pickWithCameraButton("Take_picture", "pic.jpg")) << ui().lastFailure();
  ASSERT_TRUE(waitForNotifications(4)) << net_.output();
  EXPECT_TRUE(rows().empty());
  const std::string image = onlyFileLike("/My Disk/Photos", R"(IMG_\d{8}_\d{6}\.jpg)");
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), jpeg);
  EXPECT_EQ(sha256OnDevice("/My Disk/Photos/" + image), sha256(written.back()));
  EXPECT_TRUE(notified("Upload_success"));
  EXPECT_EQ(uploadsLeft(), Strings{});
}

// A file chosen in the picker that it could not have (the page refused
// its upload) is said as the app's other upload errors are; nothing is
// queued.
TEST_F(UploadQueueTest, AChoiceThePickerCouldNotHaveIsShownAndNothingQueued) {
  startDevices();
  openPhotos();
  struct Case {
    const char* name;
    platform::ImagePickerFailure failure;
    std::string message;
  };
  const Case cases[] = {
      {"too large", {true, 64u * 1024 * 1024}, platform::format(text("FileTooLargeToUpload"), {"64MB"})},
      {"lost on the way", {false, 0}, text("FileUploadError")},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const auto item = cameraItem();
    ASSERT_TRUE(item && item->isEnabled() && ui().tapBarItem(item)) << ui().lastFailure();
    ASSERT_TRUE(ui().tapAlertButton(text("Import_gallery"))) << ui().lastFailure();
    const auto picker = folder()->mediaPicker() ? folder()->mediaPicker()->imagePicker() : nullptr;
    ASSERT_TRUE(picker && waitFor([&] { return picker->presentingViewController() != nullptr; }, "the picker shown"));
    settleTransitions(*nav());
    picker->pickFailed(row.failure);
    EXPECT_TRUE(waitFor([&] { return alertMessage() == row.message; }, "the failure shown")) << alertMessage();
    EXPECT_TRUE(rows().empty());
    closeAlerts();
    EXPECT_TRUE(settleTransitions(*nav()));
    EXPECT_EQ(picker->presentingViewController(), nullptr) << "the picker stayed";
  }
}

// Refusals and unreadable sources fail the row for good: "failed", the
// hidden file unlinked, the row and its local file gone, the next row on.
TEST_F(UploadQueueTest, PermanentFailuresDropTheRowAndTheNextOneRuns) {
  startDevices();
  launchAtRoot("iPhone");
  NasDeviceKnobs forbidden;
  forbidden.replies["/Disk1/.refused.bin"] = {403, "", ""};
  const struct {
    const char* name;
    NasDeviceKnobs knobs;
    std::string file;          // the hidden file's name on Disk1
    std::function<void(const std::string& source)> damage;
    Strings steps;             // reached the device for the hidden file
  } cases[] = {
      {"403", forbidden, "refused.bin", [](const std::string&) {}, {"create", "unlink"}},
      {"source deleted", {}, "deleted.bin", [](const std::string& s) { ::unlink(s.c_str()); }, {"create", "unlink"}},
      {"source truncated",
       {},
       "short.bin",
       [](const std::string& s) { ASSERT_EQ(::truncate(s.c_str(), 100000), 0); },
       {"create", "write", "unlink"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The launch's pass, or the last case's, would take the trigger.
    ASSERT_TRUE(waitForNoPass());
    ASSERT_TRUE(home().setKnobs(c.knobs));
    ASSERT_TRUE(home().clearLog());
    const size_t notes = notifications().size();
    const std::string source = putUploadSource(c.file, 150000);
    const std::string next = putUploadSource("next.bin", 1000);
    seedRow(source, "/." + c.file, 0, 150000, kHome, kUser, "Disk1");
    seedRow(next, "/.next.bin", 0, 1000, kHome, kUser, "Disk1");
    c.damage(source);
    trigger();
    ASSERT_TRUE(waitForNotifications(notes + 2)) << net_.output();
    EXPECT_TRUE(rows().empty());
    closeAlerts();
    Strings steps;
    for (const auto& s : stepsFor("/Disk1/." + c.file)) steps.push_back(s.action);
    EXPECT_EQ(steps, c.steps);
    uint64_t sentBytes = 0;
    for (const auto& r : home().requests())
      if (r.path == "/Disk1/." + c.file) sentBytes += r.bodyBytes;
    EXPECT_LE(sentBytes, 64000u) << "never bytes the source lacked";
    EXPECT_FALSE(platform::FileManager::exists(home().pathOf("/Disk1/" + c.file)));
    const Strings all = notifications();
    const Strings shown(all.begin() + static_cast<long>(notes), all.end());
    EXPECT_EQ(shown, (Strings{"Upload_failed: " + c.file + " could not be uploaded.",
                              "Upload_success: next.bin was uploaded."}));
    EXPECT_EQ(sha256OnDevice("/Disk1/next.bin"), sha256(testsupport::HomeNet::patternBytes(7, 1000)));
    EXPECT_EQ(uploadsLeft(), Strings{});
    ::unlink(home().pathOf("/Disk1/next.bin").c_str());
  }
}

// A rename answered 500 keeps the row at sent = size; the next pass sends
// only the rename. On a disk named "localhost" the target is still right.
TEST_F(UploadQueueTest, CompleteRowWaitsForItsRenameOnDiskLocalhost) {
  startDevices();
  const std::string source = putUploadSource("r.bin", 150000);
  const std::string bytes = *platform::FileManager::readFile(source);
  ASSERT_TRUE(makeFolder("/localhost/Photos"));
  ASSERT_TRUE(home().putFile("/localhost/Photos/.r.bin", bytes));
  seedRow(source, "/Photos/.r.bin", 150000, 150000, kHome, kUser, "localhost");
  NasDeviceKnobs busy;
  busy.replies["/localhost/Photos/.r.bin"] = {500, "", ""};
  ASSERT_TRUE(home().setKnobs(busy));
  launchAtRoot("iPhone");
  ASSERT_TRUE(waitFor([&] { return !stepsFor("/localhost/Photos/.r.bin").empty(); }, "the rename asked"));
  ASSERT_TRUE(waitForPassEnded(1));
  EXPECT_EQ(rows()[0].sent, 150000);
  EXPECT_TRUE(platform::FileManager::exists(source));
  EXPECT_FALSE(notified("Upload_failed"));

  ASSERT_TRUE(home().setKnobs({}));
  trigger();
  ASSERT_TRUE(waitForNotifications(1)) << net_.output();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(stepsFor("/localhost/Photos/.r.bin"),
            (Steps{{"rename", "to=/Photos/r.bin&replace=1"}, {"rename", "to=/Photos/r.bin&replace=1"}}));
  EXPECT_EQ(sha256OnDevice("/localhost/Photos/r.bin"), sha256(bytes));
  EXPECT_EQ(uploadsLeft(), Strings{});
  EXPECT_EQ(notifications(), Strings{"Upload_success: r.bin was uploaded."});
}

// A failure on the way (the device busy, a reply cut short, the gateway
// gone) keeps the row, its sent and its file, ends the pass without a
// "failed", and the next trigger finishes the file.
TEST_F(UploadQueueTest, TransientFailuresKeepTheRowUntilTheNextTrigger) {
  startDevices();
  launchAtRoot("iPhone");
  enum class Next { kDownloadEnded, kFileQueued, kForeground };
  const struct {
    const char* name;
    int64_t sent;  // recorded before; the device holds that much
    std::function<void(const std::string& path)> fault;
    Next next;
    Strings steps;  // of the attempt that completes
  } cases[] = {
      {"503 without body", 0,
       [&](const std::string& path) {
         NasDeviceKnobs k;
         k.replies[path] = {503, "", ""};
         ASSERT_TRUE(home().setKnobs(k));
       },
       Next::kFileQueued, {"create", "write", "write", "write", "rename"}},
      {"500 with a body, mid-file", 64000,
       [&](const std::string& path) {
         NasDeviceKnobs k;
         k.replies[path] = {500, "{\"error\": \"busy\"}", "application/json"};
         ASSERT_TRUE(home().setKnobs(k));
       },
       Next::kDownloadEnded, {"props", "write", "write", "rename"}},
      {"reply cut", 0,
       [&](const std::string& path) {
         NasDeviceKnobs k;
         k.faultPath = path;
         k.closeMidBody = true;
         ASSERT_TRUE(home().setKnobs(k));
       },
       Next::kDownloadEnded, {"create", "write", "write", "write", "rename"}},
      // Off line, the pass fails on the way or finds the device inactive.
      {"gateway off line", 0, [&](const std::string&) { ASSERT_TRUE(net_.setGatewayOffline(1, true)); },
       Next::kForeground, {"create", "write", "write", "write", "rename"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = "t" + std::to_string(++n) + ".bin";
    const std::string path = "/Disk1/." + file;
    const std::string source = putUploadSource(file, 150000);
    const std::string bytes = *platform::FileManager::readFile(source);
    if (c.sent > 0) {
      ASSERT_TRUE(home().putFile(path, bytes.substr(0, static_cast<size_t>(c.sent))));
    }
    // A pass still running (the launch's) would take the trigger and end
    // in place of the one the fault is for.
    ASSERT_TRUE(waitForNoPass());
    const size_t notes = notifications().size();
    const auto ended = [&] { return logLines("Upload interrupted").size() + logLines("No file to upload").size(); };
    const size_t interrupted = ended();
    c.fault(path);
    ASSERT_TRUE(home().clearLog());
    seedRow(source, "/." + file, c.sent, 150000, kHome, kUser, "Disk1");
    trigger();
    ASSERT_TRUE(waitFor(
        [&] { return ended() > interrupted; },
        "the pass ended"));
    ASSERT_TRUE(settleClient());
    EXPECT_FALSE(delegate().isUploadOn()) << "the mark is cleared";
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].sent, c.sent);
    EXPECT_TRUE(platform::FileManager::exists(source));
    EXPECT_EQ(notifications().size(), notes);

    ASSERT_TRUE(home().setKnobs({}));
    ASSERT_TRUE(home().clearLog());
    size_t expected = notes + 1;
    switch (c.next) {
      case Next::kDownloadEnded:
        trigger();
        break;
      case Next::kFileQueued: {
        // Another file queued on the same device: the older row goes first.
        common().currentDeviceId = kHome;
        common().currentDiskName = "Disk1";
        delegate().addToUpload("more.bin", "/.more.bin", putUploadSource("more.bin", 10), 0);
        expected = notes + 3;
        break;
      }
      case Next::kForeground:
        ASSERT_TRUE(net_.setGatewayOffline(1, false));
        ASSERT_TRUE(ui().home());
        ASSERT_TRUE(ui().reopen());
        break;
    }
    ASSERT_TRUE(waitForNotifications(expected)) << net_.output();
    closeAlerts();
    EXPECT_TRUE(rows().empty());
    Strings steps;
    for (const auto& s : stepsFor(path)) steps.push_back(s.action);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(sha256OnDevice("/Disk1/" + file), sha256(bytes));
    EXPECT_FALSE(notified("Upload_failed"));
    EXPECT_EQ(uploadsLeft(), Strings{});
  }
}

// Rows go oldest first among the devices that are active; another user's
// rows are never sent; a row keeps the device and disk it was queued for.
TEST_F(UploadQueueTest, ActiveDevicesFirstOwnRowsOnlyTargetFixedWhenQueued) {
  startDevices(true);
  const std::string a = putUploadSource("a.bin", 70000);
  const std::string b = putUploadSource("b.bin", 70000);
  const std::string other = putUploadSource("o.bin", 70000);
  seedRow(a, "/.a.bin", 0, 70000, kCellar, kUser, "Disk1");
  seedRow(b, "/.b.bin", 0, 70000, kHome, kUser, "Disk1");
  seedRow(other, "/.o.bin", 0, 70000, kHome, "other@example.org", "Disk1");
  launchRemembered("iPhone");
  ASSERT_TRUE(waitForLoggedIn());
  ASSERT_TRUE(waitForNotifications(1)) << net_.output();
  EXPECT_EQ(notifications(), Strings{"Upload_success: b.bin was uploaded."});
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].source, a);
  EXPECT_EQ(rows("other@example.org").size(), 1u);

  ASSERT_TRUE(net_.setGatewayOffline(2, false));
  delegate().refreshDeviceList();
  ASSERT_TRUE(waitForNotifications(2)) << net_.output();
  closeAlerts();
  std::string arrived;
  ASSERT_TRUE(cellar().readFile("/Disk1/a.bin", &arrived));
  EXPECT_EQ(sha256(arrived), sha256(testsupport::HomeNet::patternBytes(7, 70000)));
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(rows("other@example.org").size(), 1u);
  EXPECT_TRUE(stepsFor("/Disk1/.o.bin").empty()) << "another user's row is never sent";
  EXPECT_TRUE(platform::FileManager::exists(other));

  // Queued for Home's "My Disk", then the user moves on at once.
  common().currentDeviceId = kHome;
  common().currentDiskName = "My Disk";
  delegate().addToUpload("m.bin", "/.m.bin", putUploadSource("m.bin", 500), 0);
  common().currentDeviceId = kCellar;
  common().currentDiskName = "Disk1";
  ASSERT_TRUE(waitForNotifications(4)) << net_.output();
  EXPECT_TRUE(platform::FileManager::exists(home().pathOf("/My Disk/m.bin")));
  EXPECT_FALSE(platform::FileManager::exists(cellar().pathOf("/Disk1/m.bin")));
}

// A document opened while a file goes up pauses the upload (its download
// posts kStopProcessing): the row keeps its acknowledged bytes, no pass is
// marked, and the end of the document's download resumes the file.
TEST_F(UploadQueueTest, DocumentOpenedMidUploadPausesItUntilItsDownloadEnds) {
  startDevices();
  ASSERT_TRUE(putFile("/My Disk/Photos/doc.pdf", 150000));
  openPhotos();
  const std::string source = putUploadSource("big.bin", 640000);
  // A pass still running (the launch's) would take the trigger.
  ASSERT_TRUE(waitForNoPass());
  const auto id = seedRow(source, "/Photos/.big.bin", 0, 640000, kHome, kUser, "My Disk");
  trigger();
  // Paused as the first part is acknowledged: main has not handled the
  // second part's answer when the condition is checked between passes.
  bool paused = false;
  ASSERT_TRUE(waitFor(
      [&] {
        if (!paused && !logLines("handleUploadProgress for uploadId=" + std::to_string(id) + " sent=64000").empty()) {
          common().center().post(kStopProcessing);
          paused = true;
        }
        return paused;
      },
      "the first part acknowledged"));
  ASSERT_TRUE(settleClient());
  EXPECT_FALSE(delegate().isUploadOn());
  ASSERT_TRUE(delegate().uploadQueue()->fileUpload());
  EXPECT_TRUE(delegate().uploadQueue()->fileUpload()->suspended());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].sent, 64000);

  ASSERT_TRUE(tapEntry("doc.pdf")) << ui().lastFailure();
  ASSERT_TRUE(waitForNotifications(1)) << net_.output();
  EXPECT_EQ(notifications(), Strings{"Upload_success: big.bin was uploaded."});
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(sha256OnDevice("/My Disk/Photos/big.bin"), sha256(testsupport::HomeNet::patternBytes(7, 640000)));
  // It went on only once the document was in.
  const auto lines = log_.lines();
  const auto at = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_GE(at("Download of file doc.pdf complete"), 0);
  EXPECT_GT(at("Resuming uploadId="), at("Download of file doc.pdf complete"));
}

// A storage device found on the local network, used without a login
// ("Yes" to the offer): the user is "", so the rows of "" are sent there,
// an earlier run's and one queued now, and another user's are not.
class UploadLocalDeviceTest : public UploadQueueTest {
 protected:
  static constexpr int kFirstFind = -1;  // the client's id for its first LAN find

  void SetUp() override {
    UploadQueueTest::SetUp();
    // The find must come within the window, however loaded the machine.
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kFindWindowScale);
  }
  void TearDown() override {
    UploadQueueTest::TearDown();
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kWindowScale);
  }
  // The one device on the local network, with /Disk1/Photos.
  void startLocalDevice() {
    const std::string host = testsupport::HomeNet::uniqueLoopbackHost();
    lan_ = std::make_unique<testsupport::SsdpHome>(nullptr);
    std::string error;
    ASSERT_TRUE(lan_->start({{host, 4294967295u, ""}},
                            "[{\"location\": \"http://" + host + ":49152/rootDesc.xml\"}]", &error))
        << error;
    ASSERT_TRUE(platform::FileManager::makeDirectory(lan_->pathOf("/Disk1/Photos")));
  }
  std::string sha256OnLocalDevice(const std::string& devicePath) const {
    return sha256(platform::FileManager::readFile(lan_->pathOf(devicePath)));
  }

  // Outlives the app, which TearDown closes.
  std::unique_ptr<testsupport::SsdpHome> lan_;
};

TEST_F(UploadLocalDeviceTest, WithoutALoginRowsOfNoUserAreSentAndOtherUsersRowsAreNot) {
  startDevices();
  startLocalDevice();
  const std::string earlier = putUploadSource("a.bin", 70000);
  const std::string other = putUploadSource("o.bin", 70000);
  seedRow(earlier, "/Photos/.a.bin", 0, 70000, kFirstFind, "", "Disk1");
  seedRow(other, "/Photos/.o.bin", 0, 70000, kFirstFind, "other@example.org", "Disk1");
  const std::string movie = testsupport::HomeNet::patternBytes(3, 150000);
  ASSERT_TRUE(platform::FileManager::writeAtomically(gallery_ + "/clip.mov", movie));
  launch("iPhone");

  ASSERT_TRUE(waitFor([&] { return alertTitle() == text("Local_device_title"); }, "the local device offered"))
      << lan_->log();
  ASSERT_TRUE(ui().tapAlertButton(text("Yes"))) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return common().isDeviceActive(kFirstFind); }, "the local device active"))
      << lan_->log();
  EXPECT_EQ(common().username, "");

  // The device may have turned active before "Yes", when no pass could
  // start; queueing starts one then, with the earlier run's row first.
  ASSERT_TRUE(waitForNoPass());
  closeAlerts();
  common().currentDeviceId = static_cast<unsigned>(kFirstFind);
  common().currentDiskName = "Disk1";
  delegate().addToUpload("clip.mov", "/Photos/.clip.mov", gallery_ + "/clip.mov", 0);
  ASSERT_TRUE(waitForNotifications(3)) << lan_->log();

  const auto log = lan_->deviceRequests();
  EXPECT_EQ(stepsIn(log, "/Disk1/Photos/.clip.mov"),
            (Steps{{"create", ""},
                   {"write", "0:64000"},
                   {"write", "64000:64000"},
                   {"write", "128000:22000"},
                   {"rename", "to=/Photos/clip.mov&replace=1"}}));
  EXPECT_EQ(sha256OnLocalDevice("/Disk1/Photos/clip.mov"), sha256(movie));
  EXPECT_EQ(sha256OnLocalDevice("/Disk1/Photos/a.bin"), sha256(testsupport::HomeNet::patternBytes(7, 70000)));
  Strings shown = notifications();
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (Strings{"Upload_added: clip.mov will be uploaded.", "Upload_success: a.bin was uploaded.",
                            "Upload_success: clip.mov was uploaded."}));
  EXPECT_EQ(stepsIn(log, "/Disk1/Photos/.a.bin"), (Steps{{"create", ""},
                                                       {"write", "0:64000"},
                                                       {"write", "64000:6000"},
                                                       {"rename", "to=/Photos/a.bin&replace=1"}}));
  EXPECT_TRUE(rows("").empty());
  EXPECT_EQ(rows("other@example.org").size(), 1u);
  EXPECT_TRUE(stepsIn(log, "/Disk1/Photos/.o.bin").empty()) << "another user's row is never sent";
  EXPECT_FALSE(platform::FileManager::exists(lan_->pathOf("/Disk1/Photos/o.bin")));
  EXPECT_EQ(uploadsLeft(), Strings{"o.bin"}) << "the sent rows' files are gone, the other user's is kept";
}

}  // namespace
