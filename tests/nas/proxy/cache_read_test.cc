// Reads through the cache against the simulated device: what is answered
// from the cache (no new line in the device's log), when the device is
// asked for "props" again, what a forwarded read leaves stored, and the
// byte ranges of answers from cached pieces.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nas/cache/FSImplementation.h"
#include "nas/proxy/cache_fixture.h"

namespace {

using testsupport::HomeNet;
using testsupport::NasDeviceKnobs;
using testsupport::NasDeviceReply;
using Strings = std::vector<std::string>;

const char kFile[] = "/Disk1/a b/f.bin";
const char kFileTarget[] = "/Disk1/a%20b/f.bin";
const char kFileProps[] = "GET /Disk1%2Fa%20b%2Ff.bin?action=props";

bool exists(const std::string& path) {
  struct stat record;
  return ::stat(path.c_str(), &record) == 0;
}

TEST_F(CacheAnswerTest, FreshEntriesComeFromTheCacheAndStaleOnesCostOneProps) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile(kFile, bytes));
  cacheWhole(kFileTarget, bytes);
  Reply listing = get("/Disk1/a%20b");
  ASSERT_EQ(listing.code, 200);
  ASSERT_NE(listing.body.find("\"f.bin\""), std::string::npos) << listing.body;
  clearLog();

  // Within 60 s: the same bytes, nothing reaches the device; both spellings
  // of the folder are one entry.
  EXPECT_TRUE(get(kFileTarget).body == bytes);
  EXPECT_EQ(get("/Disk1//a%20b/").body, listing.body);
  EXPECT_EQ(get("/Disk1/a%20b").body, listing.body);
  EXPECT_EQ(deviceTargets(), Strings{});

  // Past 60 s: exactly one props, the same "mt" confirms it.
  clock_->step(61);
  EXPECT_TRUE(get(kFileTarget).body == bytes);
  EXPECT_EQ(deviceTargets(), Strings{kFileProps});
  clearLog();
  EXPECT_TRUE(get(kFileTarget).body == bytes);  // confirmed anew
  EXPECT_EQ(deviceTargets(), Strings{});

  // A changed "mt": the entry goes and the device's new bytes come.
  const std::string changed = HomeNet::patternBytes(7, 1200);
  ASSERT_TRUE(dev().putFile(kFile, changed));
  NasDeviceKnobs knobs;
  knobs.mtOffset = 5;
  ASSERT_TRUE(dev().setKnobs(knobs));
  clock_->step(61);
  EXPECT_TRUE(get(kFileTarget).body == changed);
  Strings log = deviceTargets();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], kFileProps);
  EXPECT_EQ(log[1], std::string("GET ") + kFileTarget);
  clearLog();
  EXPECT_TRUE(get(kFileTarget).body == changed);
  EXPECT_EQ(deviceTargets(), Strings{});

  // props 404: 404, and neither row nor part file is left.
  auto row = fileRow(kFile);
  ASSERT_TRUE(row);
  std::vector<std::string> parts;
  for (const auto& piece : cache_->store().database()->contents(*row, 0, -1)) parts.push_back(cache_->store().partName(*piece));
  ASSERT_FALSE(parts.empty());
  knobs = NasDeviceKnobs();
  knobs.replies[kFile] = NasDeviceReply{404, "", ""};
  ASSERT_TRUE(dev().setKnobs(knobs));
  clock_->step(61);
  EXPECT_EQ(get(kFileTarget).code, 404);
  settle();
  EXPECT_FALSE(fileRow(kFile));
  for (const std::string& part : parts) EXPECT_FALSE(exists(part)) << part;

  // props dropped without a status line: 502, and the entry stays.
  ASSERT_TRUE(dev().setKnobs(NasDeviceKnobs()));
  cacheWhole(kFileTarget, changed);
  knobs = NasDeviceKnobs();
  knobs.faultPath = kFile;
  knobs.closeBeforeStatus = true;
  ASSERT_TRUE(dev().setKnobs(knobs));
  clock_->step(61);
  EXPECT_EQ(get(kFileTarget).code, 502);
  settle();
  EXPECT_TRUE(fileRow(kFile));
}

TEST_F(CacheAnswerTest, AbandonedQueriesEndAtOnceAndTheirRequestsAreAnswered) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile(kFile, bytes));
  cacheWhole(kFileTarget, bytes);
  NasDeviceKnobs knobs;
  knobs.closeBeforeStatus = true;  // the props check waits for its retries
  ASSERT_TRUE(dev().setKnobs(knobs));
  ForwardTiming::setScaleForTesting(1.0f);  // retries 15 s apart: only the abandon ends it
  clock_->step(61);
  auto reply = std::async(std::launch::async, [&] { return get(kFileTarget); });
  ASSERT_TRUE(eventually([&] { return cache_->queryCount() == 1 && !dev().requests().empty(); }));
  onLoop([&] {
    cache_->abandonQueries();
    return 0;
  });
  EXPECT_EQ(cache_->queryCount(), 0u);
  EXPECT_EQ(reply.get().code, 502);
  EXPECT_TRUE(fileRow(kFile)) << "no answer is no news about the entry";
}

TEST_F(CacheAnswerTest, AClockSetBackCountsAsStale) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile(kFile, bytes));
  cacheWhole(kFileTarget, bytes);
  clearLog();
  clock_->step(-30);
  EXPECT_TRUE(get(kFileTarget).body == bytes);
  EXPECT_EQ(deviceTargets(), Strings{kFileProps});
}

TEST_F(CacheAnswerTest, MiniaturesAreNeverCheckedAndTheRootIsReadOncePerRun) {
  const std::string picture = HomeNet::patternBytes(3, 5000);
  ASSERT_TRUE(dev().putFile("/Disk1/p.jpg", "full picture"));
  ASSERT_TRUE(dev().putThumbnail("/Disk1/p.jpg", picture));
  Reply first = get("/Disk1/p.jpg?action=thumbnail");
  ASSERT_EQ(first.code, 200);
  ASSERT_TRUE(first.body == picture);
  clearLog();
  clock_->step(7 * 24 * 3600);
  EXPECT_TRUE(get("/Disk1/p.jpg?action=thumbnail").body == picture);
  EXPECT_EQ(deviceTargets(), Strings{});

  // "/" goes to the device and fills the disk set, then comes from the cache.
  ASSERT_TRUE(dev().putFile("/Disk2/x", "x"));
  Reply root = get("/");
  ASSERT_EQ(root.code, 200);
  EXPECT_EQ(onLoop([&] { return cache_->store().disks()[kForwardDevice]; }), (std::set<std::string>{"Disk1", "Disk2"}));
  Strings log = deviceTargets();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "GET /");
  clearLog();
  EXPECT_EQ(get("/").body, root.body);
  EXPECT_EQ(deviceTargets(), Strings{});

  // A new run knows no disks: "/" is forwarded once although cached.
  onLoop([&] {
    cache_->store().disks().clear();
    return 0;
  });
  EXPECT_TRUE(fileRow("/"));
  EXPECT_EQ(get("/").body, root.body);
  log = deviceTargets();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "GET /");
  EXPECT_EQ(onLoop([&] { return cache_->store().disks()[kForwardDevice].size(); }), 2u);
  clearLog();
  EXPECT_EQ(get("/").body, root.body);
  EXPECT_EQ(deviceTargets(), Strings{});
}

TEST_F(CacheAnswerTest, ForwardedReadsStoreOnlyWhatTheDeviceSentWhole) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  const struct {
    std::string name;
    std::string query;
    Strings curlArgs;
    NasDeviceKnobs knobs;
    int64_t size;   // -1: no entry afterwards
    Strings pieces;
  } cases[] = {
      {"ranged", "", {"-H", "Range: bytes=100-199"}, {}, 1000, {"100+100"}},
      {"streamed with length", "?transport=stream", {}, {}, 1000, {"0+1000"}},
      {"whole without length", "", {}, {}, 1000, {"0+1000"}},
      {"chunked without length", "?transport=stream", {}, [] {
         NasDeviceKnobs k;
         k.chunked = true;
         return k;
       }(), 1000, {"0+1000"}},
      {"404", "", {}, [] {
         NasDeviceKnobs k;
         k.replies["/Disk1/404.bin"] = NasDeviceReply{404, "", ""};
         return k;
       }(), -1, {}},
      {"403", "", {}, [] {
         NasDeviceKnobs k;
         k.replies["/Disk1/403.bin"] = NasDeviceReply{403, "no", "text/plain"};
         return k;
       }(), -1, {}},
      {"cut mid-body", "", {}, [] {
         NasDeviceKnobs k;
         k.closeMidBody = true;
         return k;
       }(), -1, {}},
      {"cut mid-stream", "?transport=stream", {}, [] {
         NasDeviceKnobs k;
         k.closeMidBody = true;
         return k;
       }(), -1, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.name == "404" || c.name == "403" ? "/Disk1/" + c.name + ".bin"
                                                               : "/Disk1/f" + std::to_string(n++) + ".bin";
    ASSERT_TRUE(dev().putFile(file, bytes));
    ASSERT_TRUE(dev().setKnobs(c.knobs));
    get(file + c.query, c.curlArgs);
    settle();
    ASSERT_TRUE(dev().setKnobs(NasDeviceKnobs()));
    auto row = fileRow(file);
    if (c.size < 0) {
      EXPECT_FALSE(row);
      // Nothing is served as complete: the next read reaches the device.
      clearLog();
      get(file);
      Strings log = deviceTargets();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log[0], "GET " + file);
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->size, c.size);
    EXPECT_NE(row->timestamp, 0) << "revalidated";
    EXPECT_EQ(pieces(row), c.pieces);
    // What was stored is right at every position it covers.
    clearLog();
    Reply again = get(file, {"-H", "Range: bytes=100-199"});
    EXPECT_EQ(again.code, 206);
    EXPECT_TRUE(again.body == bytes.substr(100, 100));
    EXPECT_EQ(deviceTargets(), Strings{});
  }
}

TEST_F(CacheAnswerTest, RangesOfACachedEntry) {
  const std::string bytes = HomeNet::patternBytes(0, 1000);
  ASSERT_TRUE(dev().putFile("/Disk1/r.bin", bytes));
  cacheWhole("/Disk1/r.bin", bytes);
  const std::string miniature = HomeNet::patternBytes(5, 70000);
  ASSERT_TRUE(dev().putFile("/Disk1/big.jpg", "x"));
  ASSERT_TRUE(dev().putThumbnail("/Disk1/big.jpg", miniature));
  ASSERT_EQ(get("/Disk1/big.jpg?action=thumbnail").code, 200);
  clearLog();
  const struct {
    std::string target;
    std::string header;
    int code;
    std::string contentRange;
    std::string body;
  } cases[] = {
      {"/Disk1/r.bin", "Range: bytes=100-199", 206, "bytes 100-199/1000", bytes.substr(100, 100)},
      {"/Disk1/r.bin", "Range: bytes=990-2000", 206, "bytes 990-999/1000", bytes.substr(990)},
      {"/Disk1/r.bin", "Range: bytes=-100", 206, "bytes 900-999/1000", bytes.substr(900)},
      {"/Disk1/r.bin", "Range: bytes=900-", 206, "bytes 900-999/1000", bytes.substr(900)},
      {"/Disk1/r.bin", "Range: bytes=-5000", 200, "bytes 0-999/1000", bytes},
      {"/Disk1/r.bin", "Cookie: a=1; RANGE=bytes=10-19; b=2", 206, "bytes 10-19/1000", bytes.substr(10, 10)},
      {"/Disk1/r.bin", "Range: bytes=2000-3000", 416, "bytes */1000", ""},
      {"/Disk1/r.bin", "Range: bytes=abc", 200, "bytes 0-999/1000", bytes},
      {"/Disk1/r.bin", "X-None: 1", 200, "bytes 0-999/1000", bytes},
      {"/Disk1/big.jpg?action=thumbnail", "Range: bytes=0-63999", 206, "bytes 0-63999/70000",
       miniature.substr(0, 64000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.header);
    Reply r = get(c.target, {"-H", c.header});
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.headers["content-range"], c.contentRange);
    EXPECT_TRUE(r.body == c.body) << r.body.size();
    if (c.code != 416) {
      EXPECT_EQ(r.headers["content-length"], std::to_string(c.body.size()));
    }
  }
  EXPECT_EQ(deviceTargets(), Strings{});
}

// Ranges over an entry held in two pieces, small ones (read into the
// connection's output behind the head) and large ones (sent from the part
// files), one after another on one connection: each answer has exactly its
// bytes, across the pieces' boundary and up to the file's end.
TEST_F(CacheAnswerTest, RangesAcrossPiecesOnOneConnection) {
  const int64_t half = 300000;
  const std::string bytes = HomeNet::patternBytes(7, 2 * half);
  ASSERT_TRUE(dev().putFile("/Disk1/two.bin", bytes));
  ASSERT_EQ(get("/Disk1/two.bin", {"-r", std::to_string(half) + "-"}).code, 206);
  ASSERT_EQ(get("/Disk1/two.bin", {"-r", "0-" + std::to_string(half - 1)}).code, 206);
  settle();
  ASSERT_EQ(pieces(fileRow("/Disk1/two.bin")), (Strings{"0+300000", "300000+300000"}));
  clearLog();
  const struct {
    int64_t first, last;  // the range asked
  } cases[] = {
      {half - 10, half + 9},                                  // small, across the boundary
      {2 * half - 100, 2 * half - 1},                         // small, at the end
      {half - 1000, half - 1000 + LocalApiHandler::kCopiedAnswer - 1},  // the largest read in place
      {half - 1000, half - 1000 + LocalApiHandler::kCopiedAnswer},      // the smallest sent from the files
      {1, 2 * half - 1},                                      // large, to the end
      {0, 2 * half - 1},                                      // whole
  };
  std::vector<std::string> args = {"-s"};
  std::string expected;
  for (const auto& c : cases) {
    if (args.size() > 1) args.push_back("--next");
    args.insert(args.end(), {"-r", std::to_string(c.first) + "-" + std::to_string(c.last), "-w", "[%{http_code}]",
                             url(*proxy_, "/Disk1/two.bin")});
    expected += bytes.substr(static_cast<std::size_t>(c.first), static_cast<std::size_t>(c.last - c.first + 1)) +
                (c.first == 0 ? "[200]" : "[206]");
  }
  std::string out;
  EXPECT_EQ(curl(args, &out), 0);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "the answers' bytes differ";
  EXPECT_EQ(deviceTargets(), Strings{});
}

// Answers keep part files open between reads: a part file rewritten or an
// entry removed between two reads shows in the second read.
TEST_F(CacheAnswerTest, ASecondReadSeesAPartRewrittenOrRemovedAfterTheFirst) {
  const std::string bytes = HomeNet::patternBytes(0, 20000);
  ASSERT_TRUE(dev().putFile("/Disk1/p.bin", bytes));
  cacheWhole("/Disk1/p.bin", bytes);
  clearLog();
  const std::vector<std::string> range = {"-H", "Range: bytes=1000-8999"};
  ASSERT_TRUE(get("/Disk1/p.bin", range).body == bytes.substr(1000, 8000));

  std::string expected = bytes;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto row = fileRow("/Disk1/p.bin");
    ASSERT_TRUE(row);
    const auto before = cache_->store().database()->contents(*row, 0, -1);
    const std::string rewrite = HomeNet::patternBytes(round, 3000);
    cache_->store().store(row, 2000 * round, rewrite.data(), static_cast<int64_t>(rewrite.size()));
    settle();
    expected.replace(2000 * round, rewrite.size(), rewrite);
    const auto after = cache_->store().database()->contents(*row, 0, -1);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0]->id, before[0]->id) << "the part file was replaced in place";
    Reply r = get("/Disk1/p.bin", range);
    EXPECT_EQ(r.code, 206);
    EXPECT_TRUE(r.body == expected.substr(1000, 8000)) << "the read served the replaced part file";
  }
  EXPECT_EQ(deviceTargets(), Strings{});

  // Removed: the device's bytes, not the removed part file's.
  const std::string changed = HomeNet::patternBytes(9, 20000);
  ASSERT_TRUE(dev().putFile("/Disk1/p.bin", changed));
  cache_->store().removeFile(fileRow("/Disk1/p.bin"));
  Reply r = get("/Disk1/p.bin", range);
  EXPECT_EQ(r.code, 206);
  EXPECT_TRUE(r.body == changed.substr(1000, 8000)) << "the read served the removed part file";
}

TEST_F(CacheAnswerTest, AnObserverSeesEachExchangeWithItsStatusAndOrigin) {
  std::mutex mutex;
  Strings seen;
  StelvaneProxy::setRequestObserver([&](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
    const char* names[] = {"started", "progress", "ended"};
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(std::string(methodName(r.observedMethod())) + " " + r.observedPath() + " " +
                   std::to_string(r.replyStatus()) + " " + (r.answeredFromCache() ? "cache" : "device") + " " +
                   names[static_cast<int>(event)] + " " +
                   (event == EvHTPRequest::ReplyEvent::kProgress
                        ? (r.replyBytes() >= (16 << 20) && r.replyBytes() < (17 << 20) ? "16 MiB" : "?")
                        : std::to_string(r.replyBytes())));
  });
  auto observed = makeProxy(kForwardDevice);
  const std::string bytes = HomeNet::patternBytes(0, 20 << 20);
  ASSERT_TRUE(dev().putFile("/Disk1/o.bin", bytes));
  const std::string target = "http://127.0.0.1:" + std::to_string(observed->port()) + "/Disk1/o.bin";
  std::string out;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", target}, &out), 0);
    settle();
  }
  StelvaneProxy::setRequestObserver(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (Strings{"GET /Disk1/o.bin 200 device started 0", "GET /Disk1/o.bin 200 device progress 16 MiB",
                           "GET /Disk1/o.bin 200 device ended 20971520", "GET /Disk1/o.bin 200 cache started 0",
                           "GET /Disk1/o.bin 200 cache progress 16 MiB", "GET /Disk1/o.bin 200 cache ended 20971520"}));
}

// Holds the next rename (a new part file going into place) until a reader
// has looked for the file it makes, and found nothing: a read then meets
// the moment in which the piece's row shows and its file does not yet.
// The rename holds the cache's parts lock, which the event loop also takes
// when a revalidation answer lands: so the new piece's file is only begun
// once the cache is quiet (no exchange in flight, the revalidation
// included), else the held rename would stall the loop instead.
class HeldPartRename : public FSImplementation {
 public:
  void arm(std::function<bool()> quiet) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    quiet_ = std::move(quiet);
  }
  bool holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  // Whether a reader looked for the file while the rename was held.
  bool met() {
    std::lock_guard<std::mutex> lock(mutex_);
    return looked_;
  }
  FILE* mkstemp(char* pattern) override {
    std::function<bool()> quiet;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (armed_) quiet.swap(quiet_);
    }
    // Quiet twice in a row: an exchange that ends may start the
    // revalidation in the same turn of the loop.
    if (quiet) {
      testsupport::eventually([&] {
        if (!quiet()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return quiet();
      });
    }
    return FSImplementation::mkstemp(pattern);
  }
  int rename(const char* from, const char* to) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (armed_) {
      armed_ = false;
      held_ = true;
      target_ = to;
      // Bounded: a reader that never comes fails the test, not the run.
      looked_for_.wait_for(lock, std::chrono::seconds(20), [&] { return looked_; });
      held_ = false;
    }
    lock.unlock();
    return FSImplementation::rename(from, to);
  }
  int stat(const char* path, struct stat* record) override {
    const int result = FSImplementation::stat(path, record);
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ && target_ == path) {
      looked_ = true;
      looked_for_.notify_all();
    }
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable looked_for_;
  bool armed_ = false;
  std::function<bool()> quiet_;
  bool held_ = false;
  bool looked_ = false;
  std::string target_;
};

class CacheHeldPartTest : public CacheAnswerTest {
 protected:
  CacheHeldPartTest() : held_(std::make_shared<HeldPartRename>()) { fs_ = held_; }
  std::shared_ptr<HeldPartRename> held_;
};

// The second read waits for the part file. Dropping the piece instead sent
// the device a byte range of "/", which a listing does not answer, and the
// local answer broke off after its head.
TEST_F(CacheHeldPartTest, ARootListingReadAgainWhileItIsBeingStoredComesWholeFromTheCache) {
  ASSERT_TRUE(dev().putFile("/Disk1/x", "x"));
  ASSERT_TRUE(dev().putFile("/Disk2/y", "y"));
  held_->arm([this] { return cache_->queryCount() == 0; });
  const Reply first = get("/");
  ASSERT_EQ(first.code, 200);
  ASSERT_TRUE(eventually([&] { return held_->holding(); }));
  ASSERT_TRUE(eventually([&] { return cache_->queryCount() == 0; }));
  ASSERT_TRUE(dev().clearLog());

  const Reply again = get("/");
  EXPECT_EQ(again.exit, 0);
  EXPECT_EQ(again.code, 200);
  EXPECT_EQ(again.body, first.body);
  EXPECT_TRUE(held_->met()) << "the second read came after the part file";
  EXPECT_EQ(deviceTargets(), Strings{});
  EXPECT_EQ(pieces(fileRow("/")), Strings{"0+" + std::to_string(first.body.size())});
}

}  // namespace
