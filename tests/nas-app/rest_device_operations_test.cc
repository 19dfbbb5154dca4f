// The REST client's folder operations through the real storage client and
// a device's local server to the simulated device: the exact request the
// local server saw for each operation and what it did on the device's disk,
// for a disk named "My Disk" and names holding a space, "é", "%", "#", "?",
// "&" and "=".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nas-app/state/Common.h"
#include "nas-app/transfer/REST.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/RequestMethod.h"
#include "nas/proxy/StelvaneProxy.h"
#include "rest_receiver.h"
#include "storage_client_fixture.h"

namespace {

// Sends folder operations through REST and compares what the local server saw, what reached the
// device and what is on its disk afterwards. The fixture installs a request observer, starts the
// client and builds a Common aimed at one device's port and disk; the device tests take their REST
// object from it. A test puts its files, sends an operation with a Received as target, and runs
// the loop until the callback has been counted. The observer's log and the tests share a mutex.
// The escaping test at the end needs none of this.
constexpr int kDevice = 10;
constexpr const char* kDisk = "My Disk";

class RestDeviceOperationsTest : public StorageClientTest {
 protected:
  void SetUp() override {
    // Installed before the client starts, so the log covers requests from the very first one.
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      // The path and query are read while the request is attached.
      if (event != EvHTPRequest::ReplyEvent::kStarted) return;
      const char* path = r.getPath();
      const char* query = r.getRawQuery();
      // The observer need not run on the test's thread, so the log is touched only under the lock.
      std::lock_guard<std::mutex> lock(mutex_);
      // Builds "METHOD path?query" with the escapes left in, and no question mark when there is no
      // query: "GET /My%20Disk/what%3Fdir".
      seen_.push_back(std::string(methodName(r.observedMethod())) + " " + (path ? path : "") +
                      (query ? std::string("?") + query : ""));
    });
    startClient(1);
    // A fatal assertion inside startClient returns only from that function, so without this check
    // the setup would go on with no client.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(put("/hello.txt", "hello"));
    const int port = activePort(kDevice);
    ASSERT_GT(port, 0) << net_.output();
    Common::Environment env;
    env.center = center_;
    common_ = std::make_shared<Common>(env);
    common_->currentPort = static_cast<unsigned>(port);
    common_->currentDeviceId = kDevice;
    common_->currentDiskName = kDisk;
    // Counts list changes for the rename that goes through Common, which takes no callback to wait
    // for.
    center_->observeUnowned(kFileListChanged, nullptr, [this](const platform::Notification&) { ++changes_; });
  }

  void TearDown() override {
    // The base class winds down first, while the observer and its log still exist. The observer
    // captures this fixture, so it has to be removed before the fixture is destroyed.
    StorageClientTest::TearDown();
    StelvaneProxy::setRequestObserver(nullptr);
  }

  // Paths below the disk, unescaped.
  bool put(const std::string& path, const std::string& bytes) const {
    return nas(kDevice).putFile(std::string("/") + kDisk + path, bytes);
  }
  bool exists(const std::string& path) const {
    struct stat st {};
    return ::stat(nas(kDevice).pathOf(std::string("/") + kDisk + path).c_str(), &st) == 0;
  }
  std::string bytesOf(const std::string& path) const {
    std::string bytes;
    // The marker tells a file that cannot be read from one that is empty.
    return nas(kDevice).readFile(std::string("/") + kDisk + path, &bytes) ? bytes : "<none>";
  }

  bool waitFor(const std::function<bool()>& done) { return loop_->runUntil(done, kPatienceSeconds); }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Called before each case, so that the log can be compared with exactly one request.
  void forgetSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
  }

  std::shared_ptr<Common> common_;
  int changes_ = 0;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(RestDeviceOperationsTest, EachOperationSendsItsEscapedUrlAndActsOnTheDisk) {
  ASSERT_TRUE(put("/A b/x.txt", "x"));
  ASSERT_TRUE(put("/A b/50%.txt", "fifty"));
  ASSERT_TRUE(put("/what?.txt", "what"));
  ASSERT_TRUE(put("/m é.txt", "moved"));
  ASSERT_TRUE(put("/old #dir/inner/deep.txt", "deep"));
  ASSERT_TRUE(put("/.up é", "partial"));
  ASSERT_TRUE(put("/.part", "uploaded"));
  ASSERT_TRUE(put("/final?.txt", "older"));
  ASSERT_TRUE(put("/what?dir/inside é.txt", "in"));
  auto& rest = common_->rest();
  // Folder paths go to REST already escaped, while the name given to createNewFolder, rename and
  // move is plain. removeEntry differs: its name is passed escaped too.
  const std::string aB = "/" + REST::escapeName("A b");

  struct Case {
    const char* name;
    std::function<void(REST::Target, REST::Callback)> send;  // null: Common renames
    std::string wire;
    std::vector<std::string> present;  // below the disk afterwards
    std::vector<std::string> absent;
    // Left empty by the operations that change the disk. When set, the reply is searched for this
    // entry, and the status and device checks are skipped.
    std::string listed;  // a listing: an entry of that name comes back
  };
  // The cases share one disk and run in order, each on entries of its own, with "A b" staying in
  // place as a common parent.
  const Case cases[] = {
      {"mkdir at the top",
       [&](REST::Target t, REST::Callback cb) { rest.createNewFolder("", "New é", t, cb); },
       "GET /My%20Disk/New%20%C3%A9?action=mkdir",
       {"/New é"},
       {},
       ""},
      {"mkdir deeper",
       [&](REST::Target t, REST::Callback cb) { rest.createNewFolder(aB, "100%", t, cb); },
       "GET /My%20Disk/A%20b/100%25?action=mkdir",
       {"/A b/100%"},
       {},
       ""},
      {"rename a name holding ?",
       [&](REST::Target t, REST::Callback cb) {
         // The new path is passed escaped, since it travels inside the query: a bare # would end
         // the URL there. "#1 é.txt" becomes "%231%20%C3%A9.txt".
         rest.rename("", "what?.txt", "/" + REST::escapeName("#1 é.txt"), t, cb);
       },
       "GET /My%20Disk/what%3F.txt?action=rename&to=/%231%20%C3%A9.txt&replace=0",
       {"/#1 é.txt"},
       {"/what?.txt"},
       ""},
      {"the shared state's rename, a new name holding & and =",
       nullptr,
       "GET /My%20Disk/A%20b/x.txt?action=rename&to=/A%20b/a%26b%3Dc.txt&replace=0",
       {"/A b/a&b=c.txt"},
       {"/A b/x.txt"},
       ""},
      {"move into a folder",
       [&](REST::Target t, REST::Callback cb) { rest.move("", "m é.txt", aB, t, cb); },
       "GET /My%20Disk/m%20%C3%A9.txt?action=rename&to=/A%20b/m%20%C3%A9.txt&replace=0",
       {"/A b/m é.txt"},
       {"/m é.txt"},
       ""},
      {"delete a folder with its contents",
       [&](REST::Target t, REST::Callback cb) { rest.removeEntry("", REST::escapeName("old #dir"), true, t, cb); },
       "GET /My%20Disk/old%20%23dir?action=rmdir&recursive=1",
       {},
       {"/old #dir"},
       ""},
      {"delete a file",
       [&](REST::Target t, REST::Callback cb) { rest.removeEntry(aB, REST::escapeName("50%.txt"), false, t, cb); },
       "GET /My%20Disk/A%20b/50%25.txt?action=unlink",
       {},
       {"/A b/50%.txt"},
       ""},
      {"delete by URL",
       [&](REST::Target t, REST::Callback cb) {
         rest.removeFileWithUrl(common_->getFileURL("/" + REST::escapeName(".up é")), t, cb);
       },
       "GET /My%20Disk/.up%20%C3%A9?action=unlink",
       {},
       {"/.up é"},
       ""},
      {"final rename by URL over an existing file",
       [&](REST::Target t, REST::Callback cb) {
         // The doubled slash in front is reduced to one in the request. This rename also sends
         // replace=1, where the others send replace=0, so the existing file gives way.
         rest.renameFileWithUrl(common_->getFileURL("/.part"), "//" + REST::escapeName("final?.txt"), t, cb);
       },
       "GET /My%20Disk/.part?action=rename&to=/final%3F.txt&replace=1",
       {"/final?.txt"},
       {"/.part"},
       ""},
      {"listing a folder holding ?",
       [&](REST::Target t, REST::Callback cb) {
         // A plain GET with no action is what lists a folder.
         rest.send(rest.urlForPath("/" + REST::escapeName("what?dir")), "GET", std::nullopt, t, cb);
       },
       "GET /My%20Disk/what%3Fdir",
       {},
       {},
       "inside é.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetSeen();
    auto got = std::make_shared<Received>();
    // Taken before the operation starts, so a change it causes cannot be missed.
    const int changesBefore = changes_;
    if (c.send) {
      c.send(got, recordInto(got));
      ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
      ASSERT_TRUE(got->result);
      if (c.listed.empty()) {
        EXPECT_EQ(got->result->getInt("hc"), std::optional<int64_t>(200)) << got->result->toJson();
      } else {
        bool found = false;
        const auto entries = got->result->get("entries");
        ASSERT_TRUE(entries) << got->result->toJson();
        // Entry names come back unescaped, so they are compared with the plain name.
        for (size_t i = 0; i < entries->size(); ++i) found |= entries->at(i)->getString("n") == c.listed;
        EXPECT_TRUE(found) << got->result->toJson();
      }
    } else {
      // The folder is escaped and both names are plain; Common escapes them itself, turning
      // "a&b=c.txt" into "a%26b%3Dc.txt".
      common_->renameFileForPath(aB, "x.txt", "a&b=c.txt");
      ASSERT_TRUE(waitFor([&] { return changes_ > changesBefore; }));
    }
    // Comparing the whole log also fails on a repeated or additional request.
    EXPECT_EQ(seen(), std::vector<std::string>{c.wire});
    if (c.listed.empty()) {
      // A change reaches the device as the app sent it.
      const auto reached = nas(kDevice).requests();
      ASSERT_FALSE(reached.empty());
      // The same text is expected at the device, so the local server must pass the target on
      // without unescaping or escaping it again.
      EXPECT_EQ(reached.back().method + " " + reached.back().target, c.wire);
    }
    for (const auto& p : c.present) EXPECT_TRUE(exists(p)) << p;
    for (const auto& p : c.absent) EXPECT_FALSE(exists(p)) << p;
  }
  // Renames and moves kept the bytes.
  EXPECT_EQ(bytesOf("/#1 é.txt"), "what");
  EXPECT_EQ(bytesOf("/A b/m é.txt"), "moved");
  // The bytes of ".part" have taken the place of "older", which is the effect of replace=1.
  EXPECT_EQ(bytesOf("/final?.txt"), "uploaded");
}

TEST_F(RestDeviceOperationsTest, RefusalsAndFailuresReachTheReceiverOnceAndChangeNothing) {
  ASSERT_TRUE(put("/a.txt", "a"));
  ASSERT_TRUE(put("/b.txt", "b"));
  ASSERT_TRUE(put("/c é.txt", "c"));
  ASSERT_TRUE(put("/e.txt", "e"));
  testsupport::NasDeviceKnobs knobs;
  // Replies are keyed by the plain path, disk included. The first case needs no such entry: the
  // device itself refuses to rename onto the existing "b.txt".
  knobs.replies[std::string("/") + kDisk + "/c é.txt"] = testsupport::NasDeviceReply{409, "{\"hc\": 409}"};
  knobs.replies[std::string("/") + kDisk + "/e.txt"] = testsupport::NasDeviceReply{500, "", ""};
  ASSERT_TRUE(nas(kDevice).setKnobs(knobs));
  auto& rest = common_->rest();

  struct Case {
    const char* name;
    // The last argument is a value of the caller's choice that must come back with the result.
    std::function<void(REST::Target, REST::Callback, std::any)> send;
    std::optional<int64_t> hc;  // no value: no reply reaches the receiver
    std::vector<std::pair<std::string, std::string>> files;  // unchanged afterwards
    std::string absent;
  };
  const Case cases[] = {
      {"rename onto an existing name",
       [&](REST::Target t, REST::Callback cb, std::any p) { rest.rename("", "a.txt", "/b.txt", t, cb, p); },
       409,
       {{"/a.txt", "a"}, {"/b.txt", "b"}},
       ""},
      {"rename answered 409",
       [&](REST::Target t, REST::Callback cb, std::any p) {
         rest.rename("", "c é.txt", "/" + REST::escapeName("d é.txt"), t, cb, p);
       },
       409,
       {{"/c é.txt", "c"}},
       "/d é.txt"},
      {"delete answered 500 with no body",
       [&](REST::Target t, REST::Callback cb, std::any p) { rest.removeEntry("", "e.txt", false, t, cb, p); },
       std::nullopt,
       {{"/e.txt", "e"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = std::make_shared<Received>();
    c.send(got, recordInto(got), std::string(c.name));
    ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
    // The wait ends at the first call. Running what is still queued lets a second call show up
    // before the count is compared with 1.
    loop_->runPending();
    EXPECT_EQ(got->calls, 1);
    ASSERT_TRUE(got->param.has_value());
    // The cast must name std::string, the type passed in; any other type would throw.
    EXPECT_EQ(std::any_cast<std::string>(got->param), c.name);
    if (c.hc) {
      ASSERT_TRUE(got->result);
      EXPECT_EQ(got->result->getInt("hc"), c.hc) << got->result->toJson();
    } else {
      // The text after the check is evaluated only when the check fails, so a null result is not
      // dereferenced on the passing path.
      EXPECT_FALSE(got->result) << got->result->toJson();
    }
    for (const auto& f : c.files) EXPECT_EQ(bytesOf(f.first), f.second) << f.first;
    if (!c.absent.empty()) {
      EXPECT_FALSE(exists(c.absent)) << c.absent;
    }
  }
}

TEST_F(RestDeviceOperationsTest, ADiskNameHoldingReservedCharactersIsOneSegment) {
  ASSERT_TRUE(nas(kDevice).putFile("/R&D #2?/a.txt", "a"));
  // Set after the setup, and plain: the URL is built from the current disk name at the time of the
  // call, and the escaping happens there.
  common_->currentDiskName = "R&D #2?";
  auto got = std::make_shared<Received>();
  common_->rest().createNewFolder("", "new", got, recordInto(got));
  ASSERT_TRUE(waitFor([&] { return got->calls > 0; }));
  ASSERT_TRUE(got->result);
  EXPECT_EQ(got->result->getInt("hc"), std::optional<int64_t>(200)) << got->result->toJson();
  // Left bare, the # or ? would cut the path short. Escaped, "R&D #2?" stays one segment,
  // "R%26D%20%232%3F", followed by the new folder.
  EXPECT_EQ(seen(), std::vector<std::string>{"GET /R%26D%20%232%3F/new?action=mkdir"});
  struct stat st {};
  EXPECT_EQ(::stat(nas(kDevice).pathOf("/R&D #2?/new").c_str(), &st), 0);
}

TEST(RestEscapeName, EveryCharacterThatWouldEndOrSplitASegmentIsEscaped) {
  // Escaping works byte by byte, so the two UTF-8 bytes of "é" give two escapes. A slash is
  // escaped as well, so a path has to be escaped name by name and then joined. Escaping twice
  // changes the result: "100%" gives "100%25", and that would give "100%2525".
  const std::pair<const char*, const char*> cases[] = {
      {"plain-name_1.txt", "plain-name_1.txt"},
      {"a b", "a%20b"},
      {"\xc3\xa9", "%C3%A9"},
      {"100%", "100%25"},
      {"#1", "%231"},
      {"what?.txt", "what%3F.txt"},
      {"a&b=c+d", "a%26b%3Dc%2Bd"},
      {"x/y;z:w@v$u,t", "x%2Fy%3Bz%3Aw%40v%24u%2Ct"},
  };
  for (const auto& c : cases) EXPECT_EQ(REST::escapeName(c.first), c.second) << c.first;
}

}  // namespace
