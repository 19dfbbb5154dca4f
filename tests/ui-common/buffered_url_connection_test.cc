/*
 * Checks how BufferedURLConnection ends a load: with one message to its delegate, carrying either
 * the collected body or an error. The loads go to an nginx shared by the suite, to a port where
 * nothing listens, or to a scripted server that can send what nginx would not. A test starts a
 * load, runs the main loop until Outcome has recorded an ending, lets pending work run to catch a
 * second one, and then compares what was recorded with the connection's own state. The main loop
 * is new for each test, while the UI style and the shared network thread are global and are put
 * back after it.
 */
#include "ui-common/BufferedURLConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/Url.h"
#include "support/file_digest.h"
#include "support/nginx_server.h"
#include "support/patience.h"
#include "support/peer_process.h"
#include "support/scripted_server.h"
#include "ui-common/UiStyle.h"

namespace uicommon {
namespace {

using platform::UrlError;
using testsupport::NginxServer;

using testsupport::kPatienceSeconds;

// Every ending message a connection sent, in order.
class Outcome : public BufferedConnectionDelegate {
 public:
  // An empty body arrives here as nullopt, so the entry in endings, not data, tells that the load
  // succeeded. The status is copied now because the connection may be gone afterwards.
  void bufferedConnectionReceivedData(BufferedURLConnection& c, const std::optional<std::string>& data) override {
    endings.push_back("data");
    this->data = data;
    status = c.status();
    // This has to be the last step: owned may be the last hold on the connection, and c must not
    // be used after it.
    if (releaseInCallback) owned.reset();
  }
  void bufferedConnectionDidFail(BufferedURLConnection& c, const UrlError& e) override {
    endings.push_back("fail");
    error = e;
    status = c.status();
    if (releaseInCallback) owned.reset();
  }
  std::vector<std::string> endings;
  std::optional<std::string> data;
  std::optional<UrlError> error;
  int status = -1;
  bool releaseInCallback = false;
  // Set just by the test that releases the connection inside the callback; elsewhere it stays
  // empty and the test keeps the connection itself.
  std::shared_ptr<BufferedURLConnection> owned;  // the owner's hold on it
};

class BufferedURLConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new NginxServer();
    // If nginx cannot start, the files are not made, and SetUp skips the tests when there is no
    // HTTP port.
    if (!nginx_->start()) return;
    fileMd5_ = nginx_->writeGeneratedFile("listing.bin", 50 * 1024);
    nginx_->writeFile("empty.txt", "");
    nginx_->writeFile("private/secret.txt", "the secret\n");
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  void SetUp() override {
    if (nginx_->httpPort() < 0) GTEST_SKIP() << "nginx: " << nginx_->log();
  }
  void TearDown() override {
    // The style is global, so a flavour set by one test would otherwise change what the next one
    // logs.
    UiStyle::set({});
    platform::NetworkThread::stopShared();
  }

  // Runs a load to its ending and returns the connection, so that the test can still ask for its
  // status and login state. It uses EXPECT because GoogleTest's ASSERT macros work only in
  // functions returning void.
  std::shared_ptr<BufferedURLConnection> load(const std::string& url, const std::string& user,
                                              const std::string& password, const std::shared_ptr<Outcome>& outcome) {
    auto parsed = platform::Url::parse(url);
    EXPECT_TRUE(parsed) << url;
    auto c = BufferedURLConnection::start(platform::UrlRequest(*parsed), user, password, outcome);
    EXPECT_TRUE(c);
    EXPECT_TRUE(loop_->runUntil([&] { return !outcome->endings.empty(); }, kPatienceSeconds)) << url;
    // Anything sent after the ending would come in later passes.
    loop_->runPending();
    return c;
  }
  // nginx's lines for `path` once there are `atLeast` of them (or after a
  // generous bound): nginx logs an answer after sending it.
  std::size_t requestsFor(const std::string& path, std::size_t atLeast) const {
    std::size_t n = 0;
    loop_->runUntil(
        [&] {
          // Each pass reads the full log again, so the count must restart; otherwise passes that
          // see one line and then two would add up to 3. On a timeout the last count is returned,
          // and the caller's comparison fails.
          n = 0;
          for (const auto& e : nginx_->accessEntries()) n += e.request == "GET " + path + " HTTP/1.1";
          return n >= atLeast;
        },
        kPatienceSeconds);
    return n;
  }

  static NginxServer* nginx_;
  static std::string fileMd5_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
};

NginxServer* BufferedURLConnectionTest::nginx_ = nullptr;
std::string BufferedURLConnectionTest::fileMd5_;

TEST_F(BufferedURLConnectionTest, EndsEachLoadWithOneMessage) {
  // A free port has no listener, so connecting to it is refused.
  const int closedPort = testsupport::pickFreePort(SOCK_STREAM);
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort) + "/listing.bin";
  struct Case {
    std::string name;
    UiFlavour flavour;
    std::string url;
    std::string user;
    std::string password;
    std::string ending;                  // "data" or "fail"
    std::optional<std::string> md5;      // of the data; nullopt: no data
    int status;
    int errorCode;                       // for "fail"
    bool loginFailed;
    std::vector<std::string> logged;     // lines that must be logged
    std::vector<std::string> notLogged;  // ... and must not
  };
  const std::string wrong = "wrong " + std::string(NginxServer::kPassword);
  // An HTTP error status still ends as "data", with the server's error page as the body; "fail" is
  // for a refused login or a connection that never came about, where the status stays 0. The two
  // closed-port rows differ in flavour alone: storage logs the error and camera does not.
  const Case cases[] = {
      {"file", UiFlavour::kStorage, nginx_->httpUrl("/listing.bin"), "", "", "data", fileMd5_, 200, 0, false,
       {}, {"didReceiveResponse"}},
      {"empty file", UiFlavour::kCamera, nginx_->httpUrl("/empty.txt"), "", "", "data", std::nullopt, 200, 0,
       false, {}, {"didReceiveResponse"}},
      {"404", UiFlavour::kStorage, nginx_->httpUrl("/missing"), "", "", "data",
       testsupport::md5Hex(NginxServer::kNotFoundBody), 404, 0, false, {"didReceiveResponse: error: 404"}, {}},
      {"right credential", UiFlavour::kCamera, nginx_->httpUrl("/private/secret.txt"), NginxServer::kUser,
       NginxServer::kPassword, "data", testsupport::md5Hex("the secret\n"), 200, 0, false, {}, {}},
      {"wrong credential", UiFlavour::kStorage, nginx_->httpUrl("/private/secret.txt"), NginxServer::kUser, wrong,
       "fail", std::nullopt, 401, BufferedURLConnection::kAuthenticationFailed, true,
       {"Connection failed with error"}, {}},
      {"closed port, storage", UiFlavour::kStorage, closed, "", "", "fail", std::nullopt, 0,
       UrlError::kCannotConnect, false, {"Connection failed with error"}, {}},
      {"closed port, camera", UiFlavour::kCamera, closed, "", "", "fail", std::nullopt, 0, UrlError::kCannotConnect,
       false, {}, {"Connection failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiStyle::Settings style;
    style.flavour = c.flavour;
    // The style and the log capture must both be in place before the load starts, since the
    // flavour decides what is logged while it runs.
    UiStyle::set(style);
    platform::Log::Capture log;
    auto outcome = std::make_shared<Outcome>();
    auto connection = load(c.url, c.user, c.password, outcome);
    ASSERT_TRUE(connection);
    // Comparing the whole list also catches a second ending, whether of the same kind or the
    // other.
    EXPECT_EQ(outcome->endings, std::vector<std::string>{c.ending});
    EXPECT_EQ(outcome->data.has_value(), c.md5.has_value());
    if (outcome->data && c.md5) {
      EXPECT_EQ(testsupport::md5Hex(*outcome->data), *c.md5);
    }
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(connection->status(), c.status);
    if (c.ending == "fail") {
      ASSERT_TRUE(outcome->error);
      EXPECT_EQ(outcome->error->code, c.errorCode) << outcome->error->text;
    }
    EXPECT_EQ(connection->loginFailed(), c.loginFailed);
    EXPECT_TRUE(connection->isFinished());
    for (const auto& line : c.logged) EXPECT_TRUE(log.contains(line)) << line;
    for (const auto& line : c.notLogged) EXPECT_FALSE(log.contains(line)) << line;
  }
}

TEST_F(BufferedURLConnectionTest, WrongCredentialIsTriedOnceThenGivenUp) {
  // A file of its own keeps the requests that other tests make for secret.txt out of the count
  // below.
  nginx_->writeFile("private/wrong.txt", "not for you\n");
  auto outcome = std::make_shared<Outcome>();
  auto connection = load(nginx_->httpUrl("/private/wrong.txt"), NginxServer::kUser, "not the password", outcome);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(connection->loginFailed());
  EXPECT_EQ(outcome->endings, std::vector<std::string>{"fail"});
  EXPECT_FALSE(outcome->data);
  // The first request without credentials, the second with the wrong ones,
  // and no third.
  EXPECT_EQ(requestsFor("/private/wrong.txt", 2), 2u) << nginx_->accessLog();
}

TEST_F(BufferedURLConnectionTest, OwnerMayReleaseItInsideTheEndingMessage) {
  // The two paths cover both callbacks: the public file ends as data in spite of the credentials,
  // the private one as a failure.
  for (const std::string path : {"/listing.bin", "/private/secret.txt"}) {
    SCOPED_TRACE(path);
    auto outcome = std::make_shared<Outcome>();
    outcome->releaseInCallback = true;
    auto parsed = platform::Url::parse(nginx_->httpUrl(path));
    ASSERT_TRUE(parsed);
    // Wrong credentials for the private file: it ends as a failure.
    outcome->owned = BufferedURLConnection::start(platform::UrlRequest(*parsed), "nobody", "nothing", outcome);
    // A weak pointer does not keep the connection alive, so its expiry below shows that nothing
    // else holds on to it once the owner has let go.
    std::weak_ptr<BufferedURLConnection> watch = outcome->owned;
    ASSERT_TRUE(loop_->runUntil([&] { return !outcome->endings.empty(); }, kPatienceSeconds));
    loop_->runPending();
    EXPECT_EQ(outcome->endings.size(), 1u);
    EXPECT_FALSE(outcome->owned);
    EXPECT_TRUE(watch.expired());
  }
}

// A chunked answer of `size` bytes: no length announced, so only the
// bytes as they come can tell. Near the cap it is tens of megabytes: made
// once, in place, and moved to the server.
testsupport::ScriptedReply chunkedReply(std::size_t size) {
  std::ostringstream head;
  // The whole body is a single chunk whose size is written in hexadecimal: 26 bytes would be
  // announced as "1a".
  head << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" << std::hex << size << "\r\n";
  // Closes the chunk's data, then sends the chunk of size 0 and the blank line that end a chunked
  // body.
  const std::string end = "\r\n0\r\n\r\n";
  testsupport::ScriptedReply reply;
  reply.prefix = head.str();
  // Allocates room for body and ending at once, and the ending then overwrites the last bytes.
  // Appending it could reallocate and copy the whole body.
  reply.bytes.assign(size + end.size(), 'b');
  reply.bytes.replace(size, end.size(), end);
  reply.after = testsupport::ScriptedReply::After::kClose;
  return reply;
}

TEST_F(BufferedURLConnectionTest, BodyIsCappedWhetherAnnouncedOrNot) {
  const std::size_t cap = BufferedURLConnection::kMaxBodyBytes;
  // Only the length counts here: a file of zeros that takes no time to make.
  std::filesystem::resize_file(nginx_->writeFile("huge.bin", ""), cap + 1);
  struct Case {
    std::string name;
    std::size_t chunkedSize;  // 0: nginx's file, with its length announced
    bool fits;
  };
  // The rows sit on both sides of the limit: a body of exactly the cap must arrive whole, and one
  // byte more must fail, whether the length is known beforehand or shows only as the bytes come
  // in.
  const Case cases[] = {
      {"announced, one byte over", 0, false},
      {"chunked, one byte over", cap + 1, false},
      {"chunked, exactly the cap", cap, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the branch so that the server lives until the load is over.
    std::unique_ptr<testsupport::ScriptedServer> scripted;
    std::string url = nginx_->httpUrl("/huge.bin");
    if (c.chunkedSize > 0) {
      std::vector<testsupport::ScriptedReply> script;
      // Added with push_back because an initializer list would copy the large reply instead of
      // moving it.
      script.push_back(chunkedReply(c.chunkedSize));
      scripted = std::make_unique<testsupport::ScriptedServer>(std::move(script));
      ASSERT_TRUE(scripted->start());
      url = scripted->url("/huge");
    }
    auto outcome = std::make_shared<Outcome>();
    auto connection = load(url, "", "", outcome);
    ASSERT_TRUE(connection);
    // The status is 200 even for the bodies that are too large, because the refusal comes from the
    // client and not from the server.
    EXPECT_EQ(outcome->status, 200);
    if (c.fits) {
      EXPECT_EQ(outcome->endings, std::vector<std::string>{"data"});
      ASSERT_TRUE(outcome->data);
      EXPECT_EQ(outcome->data->size(), cap);
      continue;
    }
    EXPECT_EQ(outcome->endings, std::vector<std::string>{"fail"});
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, BufferedURLConnection::kBodyTooLarge);
    // No part of an oversized body is handed over.
    EXPECT_FALSE(outcome->data);
  }
}

}  // namespace
}  // namespace uicommon
