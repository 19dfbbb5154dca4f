// One upload's transfer against the storage device: the requests it makes,
// what it counts as acknowledged, and which failures are worth a retry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "nas-app/transfer/VFSFileUpload.h"

namespace {

using Strings = std::vector<std::string>;

// Records what a transfer reports so that a test can run the loop until ended() and then check
// which outcome came, with what failure, and after which acknowledged offsets.
struct UploadRecorder : VFSFileUploadDelegate {
  void progress(VFSFileUpload&, int64_t sent) override {
    sents.push_back(sent);
    if (onProgress) {
      // The hook is moved out and cleared before it runs, so it acts on the first acknowledged
      // part only. Without that, the pause test would pause again at 128000 after its resume and
      // never end. Running the local copy also keeps the callable alive whatever it does to the
      // member.
      auto once = std::move(onProgress);
      onProgress = nullptr;
      once();
    }
  }
  void complete(VFSFileUpload&, const std::string& hidden) override {
    ++completes;
    name = hidden;
  }
  void error(VFSFileUpload&, const UploadFailure& reason, const std::string& hidden) override {
    ++errors;
    failure = reason;
    name = hidden;
  }
  // True on either outcome, so a test must still assert completes or errors to tell success from
  // failure.
  bool ended() const { return completes + errors > 0; }

  std::vector<int64_t> sents;
  int completes = 0, errors = 0;
  UploadFailure failure;
  std::string name;
  std::function<void()> onProgress;
};

class UploadTransferTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    startNetwork();
  }
  // A local source of `size` pattern bytes.
  std::string source(size_t size) {
    // The path is the same for each call, so calling again replaces a source that an earlier case
    // deleted or truncated.
    const std::string path = tmp() + "/source.bin";
    bytes_ = testsupport::HomeNet::patternBytes(11, size);
    EXPECT_TRUE(platform::FileManager::makeDirectory(tmp()));
    EXPECT_TRUE(platform::FileManager::writeAtomically(path, bytes_));
    return path;
  }
  std::shared_ptr<VFSFileUpload> start(const std::string& devicePath, const std::string& local, int64_t sent,
                                       int64_t size, const std::shared_ptr<UploadRecorder>& got) {
    // The log is cleared first so that steps() shows this transfer's requests alone. A test that
    // starts several transfers on one path depends on it.
    EXPECT_TRUE(device().clearLog());
    return VFSFileUpload::create(device().url(devicePath), local, got, 1, sent, size, "Disk1");
  }
  // "<action>" or "write <offset>:<bytes>" for each request to the path.
  Strings steps(const std::string& devicePath) const {
    Strings out;
    for (const auto& r : device().requests()) {
      if (r.path != devicePath) continue;
      // The 7 is the length of "action=", which the query must contain. For
      // "action=write&offset=64000" this leaves "write&offset=64000", and the next line cuts it at
      // the ampersand; an action with no parameters is kept whole.
      std::string action = r.query.substr(r.query.find("action=") + 7);
      action = action.substr(0, action.find('&'));
      if (action == "write") {
        // The offset is taken up to the end of the query, so it has to be the last parameter. A
        // body of 22000 bytes sent with offset=128000 gives "write 128000:22000".
        action += " " + r.query.substr(r.query.find("offset=") + 7) + ":" + std::to_string(r.bodyBytes);
        std::string type;
        for (const auto& h : r.headers)
          if (h.first == "content-type" || h.first == "Content-Type") type = h.second;
        // A wrong method or content type is added to the step, so the comparison with the expected
        // steps fails and shows what was sent.
        if (r.method != "POST" || type != "application/octetstream") action += " (" + r.method + " " + type + ")";
      }
      out.push_back(action);
    }
    return out;
  }
  std::string onDevice(const std::string& devicePath) const {
    std::string bytes;
    return device().readFile(devicePath, &bytes) ? bytes : "missing";
  }

  // What source() last wrote, kept in memory so that the expected content survives damage to the
  // local file.
  std::string bytes_;
};

// 150000 bytes go as 64000 + 64000 + 22000. An exact multiple of the part size gets no empty last
// write, and an empty file is complete after its create, with no progress reported. The cases
// reuse one hidden name from largest to smallest, so the hash also shows that create discards the
// longer content left there.
TEST_F(UploadTransferTest, NewFilesAreCreatedThenWrittenInAcknowledgedParts) {
  const struct {
    size_t size;
    Strings steps;
    std::vector<int64_t> sents;
  } cases[] = {
      {150000, {"create", "write 0:64000", "write 64000:64000", "write 128000:22000"}, {64000, 128000, 150000}},
      {64000, {"create", "write 0:64000"}, {64000}},
      {0, {"create"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string local = source(c.size);
    auto got = std::make_shared<UploadRecorder>();
    auto upload = start("/Disk1/.f.bin", local, 0, static_cast<int64_t>(c.size), got);
    ASSERT_TRUE(runUntil([&] { return got->ended(); }));
    ASSERT_EQ(got->completes, 1) << got->failure.text;
    EXPECT_EQ(got->name, ".f.bin");
    EXPECT_EQ(steps("/Disk1/.f.bin"), c.steps);
    EXPECT_EQ(got->sents, c.sents);
    EXPECT_EQ(sha256(onDevice("/Disk1/.f.bin")), sha256(bytes_));
    EXPECT_TRUE(platform::FileManager::exists(local)) << "the transfer never deletes its source";
  }
}

// A resumed transfer asks for the hidden file first: it goes on where the
// device is, or starts again when the file is gone or shorter.
TEST_F(UploadTransferTest, ResumingChecksWhatTheDeviceHolds) {
  // Each case claims 128000 bytes already sent; only what the device holds differs. A device
  // holding 64000 does not continue from there: the file is created again and written from 0.
  const std::string local = source(150000);
  const struct {
    const char* name;
    int64_t onDevice;  // -1: no file
    Strings steps;
  } cases[] = {
      {"as recorded", 128000, {"props", "write 128000:22000"}},
      {"shorter", 64000, {"props", "create", "write 0:64000", "write 64000:64000", "write 128000:22000"}},
      {"gone", -1, {"props", "create", "write 0:64000", "write 64000:64000", "write 128000:22000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(device().pathOf("/Disk1/.r.bin").c_str());
    // The unlink above removes the previous case's result, so -1 leaves the device without the
    // file.
    if (c.onDevice >= 0) {
      ASSERT_TRUE(device().putFile("/Disk1/.r.bin", bytes_.substr(0, static_cast<size_t>(c.onDevice))));
    }
    auto got = std::make_shared<UploadRecorder>();
    auto upload = start("/Disk1/.r.bin", local, 128000, 150000, got);
    ASSERT_TRUE(runUntil([&] { return got->ended(); }));
    ASSERT_EQ(got->completes, 1) << got->failure.text;
    EXPECT_EQ(steps("/Disk1/.r.bin"), c.steps);
    EXPECT_EQ(sha256(onDevice("/Disk1/.r.bin")), sha256(bytes_));
  }
}

// A failure after the first part: worth a retry, and only the part the
// device acknowledged counts.
TEST_F(UploadTransferTest, DeviceAndConnectionFailuresAreTransient) {
  const std::string local = source(150000);
  const std::string path = "/Disk1/.t.bin";
  testsupport::NasDeviceKnobs unavailable;
  unavailable.replies[path] = {503, "", ""};
  testsupport::NasDeviceKnobs serverError;
  serverError.replies[path] = {500, "{\"error\": \"busy\"}", "application/json"};
  testsupport::NasDeviceKnobs deviceError;
  // The HTTP status is 200 here, and the failure is only in the body's hc value, which is the
  // status the transfer must report.
  deviceError.replies[path] = {200, "{\"hc\": 500}", "application/json"};
  testsupport::NasDeviceKnobs cut;
  cut.faultPath = path;
  cut.closeMidBody = true;
  const struct {
    const char* name;
    testsupport::NasDeviceKnobs knobs;
    int status;
  } cases[] = {{"503 without body", unavailable, 503},
               {"500 with a body", serverError, 500},
               {"hc 500", deviceError, 500},
               {"reply cut", cut, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's fault is still set and would otherwise hit this case's create.
    ASSERT_TRUE(device().setKnobs({}));
    auto got = std::make_shared<UploadRecorder>();
    // The fault is set while the first part's progress is being reported, so create and the first
    // write succeed and the second write meets it.
    got->onProgress = [&] { ASSERT_TRUE(device().setKnobs(c.knobs)); };
    auto upload = start(path, local, 0, 150000, got);
    ASSERT_TRUE(runUntil([&] { return got->ended(); }));
    ASSERT_EQ(got->errors, 1);
    EXPECT_FALSE(got->failure.permanent) << got->failure.text;
    // A reply cut short yields no usable status, hence 0 in that case.
    EXPECT_EQ(got->failure.status, c.status);
    EXPECT_EQ(got->sents, std::vector<int64_t>{64000});
    EXPECT_EQ(upload->acknowledged(), 64000);
    // Only the acknowledged prefix is compared, as the device may have stored bytes of the part
    // whose answer failed.
    EXPECT_EQ(onDevice(path).substr(0, 64000), bytes_.substr(0, 64000));
  }
  ASSERT_TRUE(device().setKnobs({}));
}

// A refusal by the device, or a source that cannot give the bytes it
// promised, ends the transfer for good; unread bytes are never sent.
TEST_F(UploadTransferTest, RefusalsAndUnreadableSourcesArePermanent) {
  const std::string local = source(150000);
  testsupport::NasDeviceKnobs forbidden;
  forbidden.replies["/Disk1/.p.bin"] = {403, "", ""};
  // Create is sent before the source is read, so it appears even when the source is gone. With the
  // source cut to 100000 bytes the first part is whole, but the second would need bytes up to
  // 128000; the 36000 that remain are not sent. Status 0 marks a failure that came from the
  // source, not from a device answer.
  const struct {
    const char* name;
    std::string devicePath;
    testsupport::NasDeviceKnobs knobs;
    std::function<void()> damageSource;
    int status;
    Strings steps;
  } cases[] = {
      {"403", "/Disk1/.p.bin", forbidden, [] {}, 403, {"create"}},
      {"no such folder (hc 404)", "/Disk1/Nowhere/.p.bin", {}, [] {}, 404, {"create"}},
      {"source gone", "/Disk1/.p.bin", {}, [&] { ::unlink(local.c_str()); }, 0, {"create"}},
      {"source cut short", "/Disk1/.p.bin", {},
       [&] { ASSERT_EQ(::truncate(local.c_str(), 100000), 0); }, 0, {"create", "write 0:64000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the source afresh, since the last case may have removed or shortened it.
    source(150000);
    ASSERT_TRUE(device().setKnobs(c.knobs));
    c.damageSource();
    auto got = std::make_shared<UploadRecorder>();
    auto upload = start(c.devicePath, local, 0, 150000, got);
    ASSERT_TRUE(runUntil([&] { return got->ended(); }));
    ASSERT_EQ(got->errors, 1);
    EXPECT_TRUE(got->failure.permanent) << got->failure.text;
    EXPECT_EQ(got->failure.status, c.status);
    EXPECT_EQ(steps(c.devicePath), c.steps);
  }
  ASSERT_TRUE(device().setKnobs({}));
}

// After a pause nothing is sent until resume, which checks the device and
// goes on from what was acknowledged.
TEST_F(UploadTransferTest, PausedTransferResumesFromTheAcknowledgedPart) {
  const std::string local = source(150000);
  auto got = std::make_shared<UploadRecorder>();
  std::shared_ptr<VFSFileUpload> upload;
  // The hook captures upload by reference because it is assigned only on the next line; the first
  // part's answer is handled later, inside runUntil.
  got->onProgress = [&] { upload->onStopProcessing(); };
  upload = start("/Disk1/.s.bin", local, 0, 150000, got);
  // Paused as the first part was acknowledged: no second part was asked.
  ASSERT_TRUE(runUntil([&] { return upload->suspended(); }));
  EXPECT_EQ(steps("/Disk1/.s.bin"), (Strings{"create", "write 0:64000"}));
  EXPECT_FALSE(got->ended());

  upload->resume();
  ASSERT_TRUE(runUntil([&] { return got->ended(); }));
  ASSERT_EQ(got->completes, 1) << got->failure.text;
  // The log was not cleared at the resume, so both halves are listed. The props answer matches the
  // acknowledged 64000, so there is no second create.
  EXPECT_EQ(steps("/Disk1/.s.bin"),
            (Strings{"create", "write 0:64000", "props", "write 64000:64000", "write 128000:22000"}));
  EXPECT_EQ(sha256(onDevice("/Disk1/.s.bin")), sha256(bytes_));
}

}  // namespace
