#include "platform/UrlConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/CookieStorage.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/HostConnectionPool.h"
#include "platform/UrlTransfer.h"
#include "support/patience.h"
#include "support/abrupt_server.h"
#include "support/apache_server.h"
#include "support/file_digest.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/proc_counts.h"
#include "support/scripted_server.h"

using testsupport::kPatienceSeconds;
using testsupport::kQuietSeconds;

namespace platform {
namespace {

using testsupport::NginxServer;

// Everything a connection told its handlers, in order.
struct Record {
  std::vector<std::string> calls;  // "response", "data", "finish", "fail"
  std::optional<UrlResponse> response;
  std::string body;
  int pieces = 0;
  std::optional<UrlError> error;
  std::vector<AuthChallenge> challenges;

  bool ended() const { return !calls.empty() && (calls.back() == "finish" || calls.back() == "fail"); }
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }
};

UrlConnectionHandlers recordInto(Record& r) {
  UrlConnectionHandlers h;
  h.response = [&r](const UrlResponse& response) {
    r.calls.push_back("response");
    r.response = response;
  };
  h.data = [&r](const std::string& piece) {
    r.calls.push_back("data");
    r.body += piece;
    ++r.pieces;
  };
  h.finish = [&r] { r.calls.push_back("finish"); };
  h.fail = [&r](const UrlError& e) {
    r.calls.push_back("fail");
    r.error = e;
  };
  return h;
}

// Answers each challenge with the next of `answers` (the last repeats).
UrlConnectionHandlers answering(Record& r, std::vector<AuthAnswer> answers) {
  UrlConnectionHandlers h = recordInto(r);
  h.challenge = [&r, answers](const AuthChallenge& c) {
    r.challenges.push_back(c);
    return answers[std::min(answers.size(), r.challenges.size()) - 1];
  };
  return h;
}

UrlRequest requestFor(const std::string& url) {
  auto parsed = Url::parse(url);
  EXPECT_TRUE(parsed) << url;
  return UrlRequest(parsed ? *parsed : *Url::parse("http://127.0.0.1/"));
}

constexpr uint64_t kTenMiB = 10 * 1024 * 1024;

// Waits on real time without running main's loop; true once `done` holds.
template <typename Done>
bool waitWithoutLoop(Done done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// One nginx for the suite; a virtual clock per test, so only advance moves
// time-outs while the network stays real.
class UrlConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxServer();
    if (!nginx_->start()) return;
    bigMd5_ = nginx_->writeGeneratedFile("big.bin", kTenMiB);
    nginx_->writeFile("text.txt", std::string(20000, 'x') + "end\n");
    nginx_->writeFile("private/secret.txt", "the secret\n");
    nginx_->writeFile("eight.bin", std::string(8192, 'e'));
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    if (nginx_->httpPort() < 0) GTEST_SKIP() << "nginx: " << nginx_->log();
  }
  void TearDown() override { NetworkThread::stopShared(); }

  bool runUntilEnded(const Record& r) {
    return loop_->runUntil([&] { return r.ended(); }, kPatienceSeconds);
  }
  std::string url(const std::string& path) const { return nginx_->httpUrl(path); }
  // A connection recording into r, once the silent server (started here)
  // accepted it.
  std::shared_ptr<UrlConnection> connectTo(testsupport::AbruptServer& silent, Record& r) {
    EXPECT_TRUE(silent.start());
    auto connection =
        UrlConnection::start(requestFor("http://127.0.0.1:" + std::to_string(silent.port()) + "/"), recordInto(r));
    EXPECT_TRUE(loop_->runUntil([&] { return silent.accepted() == 1; }, kPatienceSeconds));
    return connection;
  }
  // nginx's lines for /private/secret.txt, once there are `atLeast` (or
  // after a generous bound): nginx logs an answer after sending it.
  std::size_t secretRequests(std::size_t atLeast) const {
    std::size_t n = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      n = 0;
      for (const auto& e : nginx_->accessEntries()) n += e.request == "GET /private/secret.txt HTTP/1.1";
      if (n >= atLeast || std::chrono::steady_clock::now() > deadline) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static NginxServer* nginx_;
  static std::string bigMd5_;
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
};

NginxServer* UrlConnectionTest::nginx_ = nullptr;
std::string UrlConnectionTest::bigMd5_;

TEST_F(UrlConnectionTest, AnswersArriveAsResponsePiecesInOrderThenFinish) {
  struct Case {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;       // exact body, unless md5 is given
    std::string md5;
    std::string encoding;   // expected transfer-encoding header
  };
  const Case cases[] = {
      {"/big.bin", {}, 200, "", bigMd5_, ""},
      {"/missing.txt", {}, 404, NginxServer::kNotFoundBody, "", ""},
      {"/error500", {}, 500, NginxServer::kServerErrorBody, "", ""},
      {"/gzip/text.txt", {{"Accept-Encoding", "gzip"}}, 200, "", "", "chunked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Record r;
    UrlRequest request = requestFor(url(c.path));
    request.headers = c.headers;
    auto connection = UrlConnection::start(request, recordInto(r));
    ASSERT_TRUE(connection);
    ASSERT_TRUE(runUntilEnded(r));
    ASSERT_EQ(r.calls.front(), "response");
    EXPECT_EQ(r.calls.back(), "finish");
    EXPECT_EQ(r.count("response"), 1);
    EXPECT_EQ(r.count("finish"), 1);
    EXPECT_EQ(r.count("fail"), 0);
    EXPECT_EQ(r.response->status, c.status);
    if (!c.md5.empty()) {
      EXPECT_EQ(r.body.size(), kTenMiB);
      EXPECT_EQ(testsupport::md5Hex(r.body), c.md5);
      EXPECT_GT(r.pieces, 1);
    } else if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
    if (!c.encoding.empty()) {
      // Header names are looked up without case.
      EXPECT_EQ(r.response->header("TRANSFER-ENCODING").value_or(""), c.encoding);
      EXPECT_EQ(r.response->header("content-encoding").value_or(""), "gzip");
      // A whole gzip stream ends with the original size (little endian).
      ASSERT_GE(r.body.size(), 18u);
      EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0x1f);
      EXPECT_EQ(static_cast<unsigned char>(r.body[1]), 0x8b);
      uint32_t size = 0;
      for (int i = 3; i >= 0; --i) size = size << 8 | static_cast<unsigned char>(r.body[r.body.size() - 4 + i]);
      EXPECT_EQ(size, 20004u);
    }
  }
}

TEST_F(UrlConnectionTest, ChallengesAreOfferedWithThePreviousFailures) {
  struct Case {
    std::string name;
    bool handler;
    std::vector<AuthAnswer> answers;
    std::vector<int> previousFailures;  // of each challenge offered
    std::vector<std::string> calls;
    int status;                          // of the response delivered, if any
    int requests;                        // seen by nginx
  };
  const Case cases[] = {
      {"right password", true, {AuthAnswer::credential(NginxServer::kUser, NginxServer::kPassword)}, {0},
       {"response", "data", "finish"}, 200, 2},
      {"wrong password, then cancel", true, {AuthAnswer::credential(NginxServer::kUser, "wrong"), AuthAnswer::cancel()},
       {0, 1}, {"fail"}, 0, 2},
      {"no handler", false, {}, {}, {"response", "data", "finish"}, 401, 1},
      {"go on without", true, {AuthAnswer::continueWithout()}, {0}, {"response", "data", "finish"}, 401, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier tests' lines may still be on their way to the log: count this path's only.
    const std::size_t before = secretRequests(0);
    Record r;
    UrlConnectionHandlers handlers = c.handler ? answering(r, c.answers) : recordInto(r);
    auto connection = UrlConnection::start(requestFor(url("/private/secret.txt")), handlers);
    ASSERT_TRUE(runUntilEnded(r));
    EXPECT_EQ(r.calls, c.calls);
    std::vector<int> failures;
    for (const AuthChallenge& ch : r.challenges) {
      failures.push_back(ch.previousFailureCount);
      EXPECT_EQ(ch.scheme, "Basic");
      EXPECT_EQ(ch.realm, "Restricted Area");
    }
    EXPECT_EQ(failures, c.previousFailures);
    if (c.status) {
      ASSERT_TRUE(r.response);
      EXPECT_EQ(r.response->status, c.status);
    }
    if (c.status == 200) {
      EXPECT_EQ(r.body, "the secret\n");
    }
    if (r.error) {
      EXPECT_EQ(r.error->code, UrlError::kCancelled);
    }
    EXPECT_EQ(secretRequests(before + static_cast<std::size_t>(c.requests)),
              before + static_cast<std::size_t>(c.requests));
  }
}

TEST_F(UrlConnectionTest, DigestChallengeIsAnswered) {
  testsupport::ApacheServer apache;
  if (!apache.start()) GTEST_SKIP() << "Apache: " << apache.log();
  apache.writeFile("private/digest.txt", "behind digest\n");
  const std::string target = apache.url("/private/digest.txt");
  Record r;
  auto connection = UrlConnection::start(
      requestFor(target), answering(r, {AuthAnswer::credential(testsupport::ApacheServer::kUser,
                                                               testsupport::ApacheServer::kPassword)}));
  ASSERT_TRUE(runUntilEnded(r));
  ASSERT_EQ(r.challenges.size(), 1u);
  EXPECT_EQ(r.challenges[0].scheme, "Digest");
  EXPECT_EQ(r.challenges[0].realm, testsupport::ApacheServer::kRealm);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->status, 200);
  EXPECT_EQ(r.body, "behind digest\n");
}

TEST_F(UrlConnectionTest, AStalledMainHoldsABoundedPartOfTheBody) {
  constexpr uint64_t kSize = 64 * 1024 * 1024;
  const std::string md5 = nginx_->writeGeneratedFile("huge.bin", kSize);
  // The limit may be passed by what the network thread reads in one go
  // (its largest read and its read-ahead, a MiB each).
  constexpr std::size_t kBound = UrlTransfer::kMaxQueuedBytes + 2 * 1024 * 1024;
  Record r;
  std::shared_ptr<UrlConnection> connection;
  std::size_t most = 0;
  UrlConnectionHandlers handlers = recordInto(r);
  handlers.data = [&connection, &most, record = handlers.data](const std::string& piece) {
    most = std::max(most, connection->queuedBytes());
    record(piece);
  };
  connection = UrlConnection::start(requestFor(url("/huge.bin")), handlers);
  ASSERT_TRUE(connection);
  // Main does not run: the body piles up to the limit, and no further.
  ASSERT_TRUE(waitWithoutLoop([&] { return connection->queuedBytes() >= UrlTransfer::kMaxQueuedBytes; },
                              kPatienceSeconds));
  EXPECT_FALSE(waitWithoutLoop([&] { return connection->queuedBytes() > kBound; }, kQuietSeconds))
      << connection->queuedBytes() << " bytes queued";
  EXPECT_TRUE(r.calls.empty());
  // Once main runs, all of it arrives in order.
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_EQ(r.calls.back(), "finish");
  EXPECT_EQ(r.body.size(), kSize);
  EXPECT_EQ(testsupport::md5Hex(r.body), md5);
  EXPECT_LE(most, kBound);
}

TEST_F(UrlConnectionTest, ASuspendedConnectionHoldsItsNewsAndAFewBytesAndNeverTimesOut) {
  constexpr uint64_t kSize = 64 * 1024 * 1024;
  const std::string md5 = nginx_->writeGeneratedFile("held.bin", kSize);
  // What may wait beyond the held mark: the network thread's largest read
  // and read-ahead, and the batch main took before it suspended.
  constexpr std::size_t kBound = UrlTransfer::kHeldBytes + 4 * 1024 * 1024;
  Record r;
  std::shared_ptr<UrlConnection> connection;
  UrlConnectionHandlers handlers = recordInto(r);
  handlers.data = [&connection, record = handlers.data](const std::string& piece) {
    record(piece);
    connection->suspend();
  };
  connection = UrlConnection::start(requestFor(url("/held.bin")), handlers);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(loop_->runUntil([&] { return r.pieces > 0; }, kPatienceSeconds));
  ASSERT_TRUE(connection->isSuspended());
  // Held: nothing more reaches the handlers, whatever the loop's clock says,
  // and the network thread stops reading soon.
  loop_->runUntil([] { return false; }, kQuietSeconds);
  clock_->advance(10 * 60);
  loop_->runUntil([] { return false; }, 0.1);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"response", "data"}));
  EXPECT_LE(connection->queuedBytes(), kBound);
  // Let go, piece by piece, all of it arrives in order.
  while (connection->isActive() && !r.ended()) {
    const int pieces = r.pieces;
    connection->resume();
    ASSERT_TRUE(loop_->runUntil([&] { return r.pieces > pieces || r.ended(); }, kPatienceSeconds));
  }
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_EQ(r.calls.back(), "finish");
  EXPECT_EQ(r.body.size(), kSize);
  EXPECT_EQ(testsupport::md5Hex(r.body), md5);
}

TEST_F(UrlConnectionTest, BrokenConnectionsFailAndNeverFinish) {
  testsupport::AbruptServer reset(testsupport::AbruptMode::kReset);
  testsupport::AbruptServer closer(testsupport::AbruptMode::kClose);
  ASSERT_TRUE(reset.start());
  ASSERT_TRUE(closer.start());
  using testsupport::ScriptedReply;
  // Each cut after part of its body: short of the Content-Length, and a
  // chunked body without its last chunk.
  testsupport::ScriptedServer shortBody({testsupport::makeReply(
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'a'), ScriptedReply::After::kClose)});
  testsupport::ScriptedServer noLastChunk({testsupport::makeReply(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", ScriptedReply::After::kClose)});
  ASSERT_TRUE(shortBody.start());
  ASSERT_TRUE(noLastChunk.start());
  const int closedPort = testsupport::pickFreePort(SOCK_STREAM);
  struct Case {
    std::string name;
    std::string url;
    int code;
    bool responded;
    // A reset right after accept may reach the client before evhttp has
    // seen its connect complete; evhttp then reports a failed connect.
    int orCode = 0;
    // The error's whole text, one of these when given: a cause only where a
    // socket call failed (the request left unread makes the close a reset),
    // none borrowed from an earlier call.
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(closedPort) + "/", UrlError::kCannotConnect, false, 0, {}},
      {"reset at once", "http://127.0.0.1:" + std::to_string(reset.port()) + "/", UrlError::kConnectionLost, false,
       UrlError::kCannotConnect, {}},
      {"closed at once", "http://127.0.0.1:" + std::to_string(closer.port()) + "/", UrlError::kConnectionLost, false, 0,
       {"the connection ended before an answer",
        std::string("the connection ended before an answer: ") + std::strerror(ECONNRESET)}},
      {"short of its length", shortBody.url("/"), UrlError::kConnectionLost, true, 0, {"the answer was cut short"}},
      {"without last chunk", noLastChunk.url("/"), UrlError::kConnectionLost, true, 0, {"the answer was cut short"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    auto connection = UrlConnection::start(requestFor(c.url), recordInto(r));
    ASSERT_TRUE(runUntilEnded(r));
    EXPECT_EQ(r.calls.back(), "fail");
    EXPECT_EQ(r.count("finish"), 0);
    EXPECT_EQ(r.count("fail"), 1);
    EXPECT_EQ(r.count("response"), c.responded ? 1 : 0);
    ASSERT_TRUE(r.error);
    if (c.orCode == 0 || r.error->code != c.orCode) {
      EXPECT_EQ(r.error->code, c.code) << r.error->text;
    }
    if (!c.texts.empty()) {
      EXPECT_NE(std::find(c.texts.begin(), c.texts.end(), r.error->text), c.texts.end()) << r.error->text;
    }
  }
  // A request that fails on a connection of its own is never sent again.
  EXPECT_EQ(reset.accepted(), 1);
  EXPECT_EQ(closer.accepted(), 1);
}

TEST_F(UrlConnectionTest, SilentServerFailsAtTheTimeOutOnTheLoopsClock) {
  testsupport::AbruptServer silent(testsupport::AbruptMode::kSilent);
  Record r;
  auto connection = connectTo(silent, r);
  ASSERT_FALSE(HasFailure());
  loop_->runPending();
  clock_->advance(59);
  loop_->runPending();
  EXPECT_TRUE(r.calls.empty());
  EXPECT_TRUE(connection->isActive());
  clock_->advance(1);
  ASSERT_EQ(r.calls, std::vector<std::string>{"fail"});
  EXPECT_EQ(r.error->code, UrlError::kTimedOut);
  EXPECT_FALSE(connection->isActive());
}

TEST_F(UrlConnectionTest, NothingArrivesAfterCancelEvenWhenAlreadyQueued) {
  // The server sends the header and a first piece, then holds the rest
  // until the test has seen that piece.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  testsupport::ScriptedReply reply = testsupport::makeReply(std::string(1000, 'b'));
  reply.prefix = "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(1000, 'a');
  reply.afterPrefix = [released] { released.wait(); };
  testsupport::ScriptedServer server({reply});
  ASSERT_TRUE(server.start());
  Record r;
  auto connection = UrlConnection::start(requestFor(server.url("/")), recordInto(r));
  ASSERT_TRUE(loop_->runUntil([&] { return r.body.size() == 1000; }, kPatienceSeconds));
  const std::vector<std::string> callsBefore = r.calls;
  go.set_value();
  // Without running main, wait until the network thread queued the rest.
  ASSERT_TRUE(waitWithoutLoop([&] { return loop_->hasPendingTasks(); }, kPatienceSeconds));
  connection->cancel();
  EXPECT_FALSE(connection->isActive());
  // A later exchange through the same network thread ends only after
  // everything queued before it ran; the time-out would have passed too.
  Record marker;
  auto next = UrlConnection::start(requestFor(url("/missing.txt")), recordInto(marker));
  ASSERT_TRUE(runUntilEnded(marker));
  clock_->advance(120);
  loop_->runPending();
  EXPECT_EQ(r.calls, callsBefore);
  EXPECT_EQ(r.body.size(), 1000u);
}

// What a program ending its loop waits on: a connection counts from its
// start, also once its caller let go of it, until it ended, whichever way.
TEST_F(UrlConnectionTest, LiveCountHoldsEachConnectionUntilItEnds) {
  testsupport::AbruptServer silent(testsupport::AbruptMode::kSilent);
  testsupport::AbruptServer silentToTheEnd(testsupport::AbruptMode::kSilent);
  ASSERT_TRUE(silent.start());
  ASSERT_TRUE(silentToTheEnd.start());
  const auto urlOf = [](const testsupport::AbruptServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()) + "/"; };
  const int closedPort = testsupport::pickFreePort(SOCK_STREAM);
  enum class End { kByItself, kCancel, kTimeOut };
  struct Case {
    const char* name;
    std::string url;
    End end;
  };
  const Case cases[] = {
      {"finished", url("/text.txt"), End::kByItself},
      {"failed", "http://127.0.0.1:" + std::to_string(closedPort) + "/", End::kByItself},
      {"not loadable", "ftp://127.0.0.1/", End::kByItself},
      {"canceled", urlOf(silent), End::kCancel},
      {"timed out", urlOf(silentToTheEnd), End::kTimeOut},
  };
  const std::size_t before = UrlConnection::liveCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    std::weak_ptr<UrlConnection> weak;
    {
      auto connection = UrlConnection::start(requestFor(c.url), recordInto(r));
      ASSERT_NE(connection, nullptr);
      weak = connection;
      if (c.end == End::kCancel) {
        EXPECT_EQ(UrlConnection::liveCount(), before + 1);
        connection->cancel();
      }
    }
    if (c.end != End::kCancel) {
      EXPECT_EQ(UrlConnection::liveCount(), before + 1) << "the caller let go";
    }
    if (c.end == End::kTimeOut) {
      ASSERT_TRUE(loop_->runUntil([&] { return silentToTheEnd.accepted() == 1; }, kPatienceSeconds));
      loop_->runPending();
      clock_->advance(60);
    }
    if (c.end == End::kCancel) {
      EXPECT_TRUE(r.calls.empty());
    } else {
      ASSERT_TRUE(runUntilEnded(r));
    }
    EXPECT_EQ(UrlConnection::liveCount(), before);
    EXPECT_TRUE(weak.expired()) << "an ended connection lets go of itself";
  }
}

TEST_F(UrlConnectionTest, CancelAfterTheNetworkThreadStoppedStartsNoThread) {
  testsupport::AbruptServer silent(testsupport::AbruptMode::kSilent);
  Record r;
  auto connection = connectTo(silent, r);
  ASSERT_FALSE(HasFailure());
  NetworkThread::stopShared();
  const int threads = testsupport::threadCount();
  connection->cancel();
  EXPECT_FALSE(connection->isActive());
  EXPECT_EQ(testsupport::threadCount(), threads);
}

TEST_F(UrlConnectionTest, AtMostSixConnectionsPerHostTheRestWait) {
  const std::size_t before = nginx_->accessEntries().size();
  std::vector<Record> records(8);
  std::vector<std::shared_ptr<UrlConnection>> connections;
  for (Record& r : records) connections.push_back(UrlConnection::start(requestFor(url("/slow/eight.bin")), recordInto(r)));
  ASSERT_TRUE(loop_->runUntil(
      [&] {
        for (const Record& r : records)
          if (!r.ended()) return false;
        return true;
      },
      kPatienceSeconds));
  for (const Record& r : records) {
    EXPECT_EQ(r.calls.back(), "finish");
    EXPECT_EQ(r.body.size(), 8192u);
  }
  auto entries = nginx_->waitForAccessEntries(before + 8);
  ASSERT_EQ(entries.size(), before + 8);
  std::set<long> connectionsUsed;
  int reused = 0;
  for (std::size_t i = before; i < entries.size(); ++i) {
    connectionsUsed.insert(entries[i].connection);
    reused += entries[i].connectionRequests > 1;
  }
  // Each answer takes about two seconds, so all eight overlap: six
  // connections, and two requests wait for one of them.
  EXPECT_EQ(connectionsUsed.size(), 6u);
  EXPECT_EQ(reused, 2);
}

// The header lines of a request as the server received it, names in lower case.
std::vector<std::string> headerNames(const std::string& request) {
  std::vector<std::string> names;
  std::size_t at = request.find("\r\n");
  while (at != std::string::npos && at + 2 < request.size()) {
    std::size_t end = request.find("\r\n", at + 2);
    std::string line = request.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    if (line.empty()) break;
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(name);
    at = end;
  }
  return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// This process's established connections to 127.0.0.1:port, from
// /proc/net/tcp (the client's side: its remote port is the server's).
int establishedTo(int port) {
  char remote[32];
  snprintf(remote, sizeof remote, " 0100007F:%04X 01 ", port);
  const std::string table = testsupport::readFile("/proc/net/tcp");
  int n = 0;
  for (std::size_t at = table.find(remote); at != std::string::npos; at = table.find(remote, at + 1)) ++n;
  return n;
}

// Every device's local server gets a new port each time it starts: the
// pool keeps at most kMaxIdle idle connections over all hosts, closing the
// longest idle first, instead of one per port for good.
TEST_F(UrlConnectionTest, TheLongestIdleConnectionsCloseBeyondTheIdleLimit) {
  constexpr std::size_t kExtra = 6;
  std::vector<std::unique_ptr<testsupport::ScriptedServer>> servers;
  for (std::size_t i = 0; i < HostConnectionPool::kMaxIdle + kExtra; ++i) {
    servers.push_back(std::make_unique<testsupport::ScriptedServer>(
        std::vector<testsupport::ScriptedReply>{testsupport::makeReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")}));
    ASSERT_TRUE(servers.back()->start());
    Record r;
    auto connection = UrlConnection::start(requestFor(servers.back()->url("/")), recordInto(r));
    ASSERT_TRUE(runUntilEnded(r));
    ASSERT_EQ(r.calls.back(), "finish");
  }
  const auto kept = [&](std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from; i < to; ++i) n += establishedTo(servers[i]->port());
    return n;
  };
  // The first kExtra were idle longest: closed; the rest stay for reuse.
  EXPECT_TRUE(loop_->runUntil([&] { return kept(0, kExtra) == 0; }, kPatienceSeconds)) << kept(0, kExtra);
  EXPECT_EQ(kept(kExtra, servers.size()), static_cast<int>(HostConnectionPool::kMaxIdle));
}

TEST_F(UrlConnectionTest, CrossOriginRedirectCarriesNeitherCredentialsNorCookies) {
  using testsupport::makeReply;
  // The other origin: the same host on another port.
  testsupport::ScriptedServer elsewhere({makeReply(
      "HTTP/1.1 200 OK\r\nSet-Cookie: landed=yes\r\nContent-Length: 6\r\n\r\nlanded")});
  ASSERT_TRUE(elsewhere.start());
  testsupport::ScriptedServer origin({
      makeReply("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"home\"\r\nContent-Length: 0\r\n\r\n"),
      makeReply("HTTP/1.1 302 Found\r\nLocation: " + elsewhere.url("/landing") + "\r\nContent-Length: 0\r\n\r\n"),
  });
  ASSERT_TRUE(origin.start());
  CookieStorage jar(loop_->clockHandle());
  Cookie session;
  session.name = "session";
  session.value = "42";
  session.domain = "127.0.0.1";
  jar.setCookie(session);

  UrlRequest request = requestFor(origin.url("/start"));
  request.cookieStorage = &jar;
  request.headers = {{"Cookie", "given=1"}, {"Authorization", "Bearer token"}};
  Record r;
  auto connection = UrlConnection::start(request, answering(r, {AuthAnswer::credential("user", "pass")}));
  ASSERT_TRUE(runUntilEnded(r));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(r.body, "landed");

  // At the origin both went along, the answered credential the second time.
  const std::vector<std::string> atOrigin = origin.requests();
  ASSERT_EQ(atOrigin.size(), 2u);
  EXPECT_NE(atOrigin[0].find("Cookie: given=1; session=42\r\n"), std::string::npos) << atOrigin[0];
  EXPECT_NE(atOrigin[1].find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos) << atOrigin[1];
  const std::vector<std::string> atElsewhere = elsewhere.requests();
  ASSERT_EQ(atElsewhere.size(), 1u);
  const std::vector<std::string> names = headerNames(atElsewhere[0]);
  EXPECT_TRUE(has(names, "host")) << atElsewhere[0];
  EXPECT_FALSE(has(names, "authorization")) << atElsewhere[0];
  EXPECT_FALSE(has(names, "cookie")) << atElsewhere[0];
  // The other origin's own Set-Cookie went to the request's jar.
  EXPECT_NE(jar.cookieHeader(*Url::parse(elsewhere.url("/"))).find("landed=yes"), std::string::npos);
}

TEST_F(UrlConnectionTest, RequestOnAClosedKeptConnectionIsSentOnceMoreWhenSafe) {
  using testsupport::makeReply;
  using After = testsupport::ScriptedReply::After;
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst";
  const std::string second = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond";
  // The server answers the first request and keeps the connection, then
  // closes it as the next request arrives on it: the race of a server that
  // ends an idle connection just as the client reuses it.
  const testsupport::ScriptedReply dropped = makeReply("", After::kClose);
  struct Case {
    std::string name;
    std::string method;
    std::string body;
    testsupport::ScriptedReply onReuse;  // what the kept connection's second request gets
    testsupport::ScriptedReply onRetry;  // what a request on a new connection gets
    bool succeeds;
    int connections;
    std::size_t requests;
  };
  const Case cases[] = {
      {"GET", "GET", "", dropped, makeReply(second), true, 2, 3},
      {"HEAD", "HEAD", "", dropped, makeReply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n"), true, 2, 3},
      {"POST is never sent twice", "POST", "x", dropped, makeReply(second), false, 1, 2},
      {"GET with a body", "GET", "x", dropped, makeReply(second), false, 1, 2},
      {"part of an answer came", "GET", "", makeReply("HTTP/1.1 20", After::kClose), makeReply(second), false, 1, 2},
      {"the new connection fails too", "GET", "", dropped, dropped, false, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScriptedServer server({makeReply(first), c.onReuse, c.onRetry});
    ASSERT_TRUE(server.start());
    Record warm;
    auto warmUp = UrlConnection::start(requestFor(server.url("/first")), recordInto(warm));
    ASSERT_TRUE(runUntilEnded(warm));
    ASSERT_EQ(warm.calls.back(), "finish");
    EXPECT_EQ(warm.body, "first");

    UrlRequest request = requestFor(server.url("/second"));
    request.method = c.method;
    request.body = c.body;
    Record r;
    auto connection = UrlConnection::start(request, recordInto(r));
    ASSERT_TRUE(runUntilEnded(r));
    if (c.succeeds) {
      EXPECT_EQ(r.calls.back(), "finish");
      ASSERT_TRUE(r.response);
      EXPECT_EQ(r.response->status, 200);
      EXPECT_EQ(r.body, c.method == "HEAD" ? "" : "second");
    } else {
      EXPECT_EQ(r.calls, std::vector<std::string>{"fail"});
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->code, UrlError::kConnectionLost) << r.error->text;
    }
    EXPECT_EQ(server.connections(), c.connections);
    const std::vector<std::string> seen = server.requests();
    ASSERT_EQ(seen.size(), c.requests);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].compare(0, c.method.size() + 9, c.method + " /second "), 0) << seen[i];
    }
  }
}

}  // namespace
}  // namespace platform
