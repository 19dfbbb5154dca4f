// URL loading over TLS against real peers on loopback: nginx with a
// certificate for "localhost" that the test trusts, s_server with one it
// does not, and servers that end or garble the handshake.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <list>
#include <string>
#include <vector>

#include "platform/HostConnectionPool.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/TlsClientContext.h"
#include "platform/UrlConnection.h"
#include "support/patience.h"
#include "support/abrupt_server.h"
#include "support/nginx_server.h"
#include "support/openssl_server.h"
#include "support/peer_process.h"

using testsupport::kPatienceSeconds;
using testsupport::kQuietSeconds;

namespace platform {
namespace url_connection_tls_test {
namespace {

using testsupport::NginxServer;

// What one load delivered through its handlers. Only the order of response, finish and fail goes
// into calls; body pieces are left out because their number can vary, so a comparison with
// {"response", "finish"} holds however the body was split.
struct Record {
  std::vector<std::string> calls;  // "response", "finish", "fail"; data joined
  std::optional<UrlResponse> response;
  std::string body;
  std::optional<UrlError> error;

  // Looks at the last call only, so it stops a wait but does not prove that the load ended once.
  // The tests compare the whole of calls for that.
  bool ended() const { return !calls.empty() && (calls.back() == "finish" || calls.back() == "fail"); }
};

// The handlers keep a reference to r rather than a copy, so the Record must stay alive and at the
// same address for as long as the connection may call them.
UrlConnectionHandlers recordInto(Record& r) {
  UrlConnectionHandlers h;
  h.response = [&r](const UrlResponse& response) {
    r.calls.push_back("response");
    r.response = response;
  };
  h.data = [&r](const std::string& piece) { r.body += piece; };
  h.finish = [&r] { r.calls.push_back("finish"); };
  h.fail = [&r](const UrlError& e) {
    r.calls.push_back("fail");
    r.error = e;
  };
  return h;
}

class UrlConnectionTlsTest : public ::testing::Test {
 protected:
  // Runs once for the suite: all tests share this server, its files and its access log. An early
  // return leaves trusted_ false.
  static void SetUpTestSuite() {
    nginx_ = new NginxServer();
    if (!nginx_->start()) return;
    nginx_->writeFile("text.txt", "0123456789abcdefghij");
    nginx_->writeFile("folder/index.html", "<p>the folder</p>");
    nginx_->writeFile("private/secret.txt", "the secret\n");
    // The server's own certificate file serves as the trust anchor. The result is kept in statics
    // because the check on it is made later, in SetUp.
    trusted_ = TlsClientContext::addTrustAnchors(nginx_->cert().certPath, &trustError_);
  }
  static void TearDownTestSuite() {
    delete nginx_;
    nginx_ = nullptr;
  }
  // The port is checked before the trust result, so a machine without a working nginx skips the
  // tests instead of failing them on trust_.
  void SetUp() override {
    if (nginx_->httpsPort() < 0) GTEST_SKIP() << "nginx: " << nginx_->log();
    ASSERT_TRUE(trusted_) << trustError_;
  }
  // Runs after each test, skipped ones included. The fixture's loop_ still exists here, since
  // members are destroyed only after TearDown.
  void TearDown() override { NetworkThread::stopShared(); }

  // nginx's certificate names "localhost" only.
  static std::string url(const std::string& host, int port, const std::string& path) {
    // The path must bring its own leading slash, as nothing is put between it and the port.
    return "https://" + host + ":" + std::to_string(port) + path;
  }
  // Runs one load to its end and returns what was recorded. The address must parse, since the
  // result is dereferenced unchecked. The checks are EXPECT because ASSERT cannot be used in a
  // function that returns a value; after a timeout the Record comes back without an end, and the
  // caller's comparison of calls fails too.
  Record load(const std::string& address, std::vector<std::pair<std::string, std::string>> headers = {}) {
    Record r;
    UrlRequest request(*Url::parse(address));
    request.headers = std::move(headers);
    auto connection = UrlConnection::start(request, recordInto(r));
    EXPECT_TRUE(connection);
    EXPECT_TRUE(loop_->runUntil([&] { return r.ended(); }, kPatienceSeconds)) << address;
    return r;
  }

  static NginxServer* nginx_;
  static bool trusted_;
  static std::string trustError_;
  std::shared_ptr<MainLoop> loop_ = MainLoop::create();
};

NginxServer* UrlConnectionTlsTest::nginx_ = nullptr;
bool UrlConnectionTlsTest::trusted_ = false;
std::string UrlConnectionTlsTest::trustError_;

TEST_F(UrlConnectionTlsTest, VerifiedServerAnswersWholeRangesAndRedirects) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string finalPath;
  };
  // The file holds 20 bytes. Range ends are inclusive, so 5-9 gives the five bytes "56789", while
  // "bytes=-3" asks for the last three, "hij". Both are answered with 206 rather than 200.
  const Case cases[] = {
      {"whole", "/text.txt", {}, 200, "0123456789abcdefghij", "/text.txt"},
      {"range", "/text.txt", {{"Range", "bytes=5-9"}}, 206, "56789", "/text.txt"},
      {"open range", "/text.txt", {{"Range", "bytes=-3"}}, 206, "hij", "/text.txt"},
      // nginx sends a folder without its slash to the folder (301).
      {"redirect", "/folder", {}, 200, "<p>the folder</p>", "/folder/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Record r = load(url("localhost", nginx_->httpsPort(), c.path), c.headers);
    // Exactly one response is expected, so in the redirect case the 301 must not surface as a
    // response of its own. The ASSERT also guards the dereference of r.response below.
    ASSERT_EQ(r.calls, (std::vector<std::string>{"response", "finish"}))
        << (r.error ? r.error->text : std::string());
    EXPECT_EQ(r.response->status, c.status);
    EXPECT_EQ(r.body, c.body);
    // The response carries the address finally loaded: a request for /folder has to report
    // /folder/.
    EXPECT_EQ(r.response->url.text(), url("localhost", nginx_->httpsPort(), c.finalPath));
  }
}

TEST_F(UrlConnectionTlsTest, BasicChallengeIsAnsweredOverTls) {
  Record r;
  int challenges = 0;
  UrlConnectionHandlers h = recordInto(r);
  // The challenge handler is added to the recording ones. Counting its calls shows whether the
  // first answer was enough; a credential asked for again would give 2.
  h.challenge = [&challenges](const AuthChallenge& c) {
    ++challenges;
    EXPECT_EQ(c.scheme, "Basic");
    return AuthAnswer::credential(NginxServer::kUser, NginxServer::kPassword);
  };
  auto connection =
      UrlConnection::start(UrlRequest(*Url::parse(url("localhost", nginx_->httpsPort(), "/private/secret.txt"))), h);
  ASSERT_TRUE(loop_->runUntil([&] { return r.ended(); }, kPatienceSeconds));
  ASSERT_EQ(r.calls, (std::vector<std::string>{"response", "finish"})) << (r.error ? r.error->text : std::string());
  EXPECT_EQ(challenges, 1);
  EXPECT_EQ(r.response->status, 200);
  EXPECT_EQ(r.body, "the secret\n");
}

// The server closes the connection after its answer: the next request to
// it needs a new connection, with a handshake of its own.
TEST_F(UrlConnectionTlsTest, ARequestAfterTheServerClosedTheConnectionHandsShakeAnew) {
  // Earlier tests write to the same access log, so the new entries are counted from here.
  const std::size_t before = nginx_->accessEntries().size();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Record r = load(url("localhost", nginx_->httpsPort(), "/text.txt"), {{"Connection", "close"}});
    ASSERT_EQ(r.calls, (std::vector<std::string>{"response", "finish"}))
        << (r.error ? r.error->text : std::string());
    EXPECT_EQ(r.body, "0123456789abcdefghij");
  }
  // nginx logs a request after answering it, so the client can be done before the entry exists;
  // hence the wait.
  const auto entries = nginx_->waitForAccessEntries(before + 3);
  ASSERT_EQ(entries.size(), before + 3);
  // A count of 1 marks the first request on its connection. Had one connection been reused for the
  // three loads, the later entries would show 2 and 3.
  for (std::size_t i = entries.size() - 3; i < entries.size(); ++i) EXPECT_EQ(entries[i].connectionRequests, 1);
}

TEST_F(UrlConnectionTlsTest, KeptConnectionCarriesTheNextRequest) {
  const std::size_t before = nginx_->accessEntries().size();
  for (int i = 0; i < 2; ++i) {
    const Record r = load(url("localhost", nginx_->httpsPort(), "/text.txt"));
    ASSERT_EQ(r.calls, (std::vector<std::string>{"response", "finish"}));
  }
  const auto entries = nginx_->waitForAccessEntries(before + 2);
  ASSERT_EQ(entries.size(), before + 2);
  // The same connection id with a counter one higher means that the second load reused the first
  // one's connection. The comparison is relative, so it does not depend on the first load having
  // opened it.
  EXPECT_EQ(entries[before + 1].connection, entries[before].connection);
  EXPECT_EQ(entries[before + 1].connectionRequests, entries[before].connectionRequests + 1);
}

// A handshake that cannot be trusted or does not finish ends the load with
// one failure, never with a page.
TEST_F(UrlConnectionTlsTest, RefusedOrBrokenHandshakesFailOnce) {
  testsupport::OpenSslServer untrusted(testsupport::OpenSslMode::kModern);
  ASSERT_TRUE(untrusted.start()) << untrusted.log();
  testsupport::OpenSslServer plain(testsupport::OpenSslMode::kPlainText);
  ASSERT_TRUE(plain.start()) << plain.log();
  testsupport::AbruptServer closing(testsupport::AbruptMode::kClose);
  ASSERT_TRUE(closing.start());
  testsupport::AbruptServer resetting(testsupport::AbruptMode::kReset);
  ASSERT_TRUE(resetting.start());
  const int closedPort = testsupport::pickFreePort(SOCK_STREAM);
  struct Case {
    const char* name;
    std::string address;
    int code;
    std::string reason;  // OpenSSL's words for a refused certificate
  };
  // The first case reaches the same trusted nginx, but through an address its certificate does not
  // name, so only the name check can refuse it. It shares its error code with the unknown CA, and
  // the reason text tells the two apart.
  const Case cases[] = {
      {"an address the certificate does not hold", url("127.0.0.1", nginx_->httpsPort(), "/text.txt"),
       UrlError::kServerCertificateUntrusted,
       "IP address mismatch"},
      {"an unknown CA", url("localhost", untrusted.port(), "/"), UrlError::kServerCertificateUntrusted,
       "self-signed certificate"},
      {"plain HTTP on the TLS port", url("localhost", plain.port(), "/"), UrlError::kSecureConnectionFailed, ""},
      {"closed mid-handshake", url("localhost", closing.port(), "/"), UrlError::kSecureConnectionFailed, ""},
      {"reset mid-handshake", url("localhost", resetting.port(), "/"), UrlError::kSecureConnectionFailed, ""},
      // No handshake began: not a TLS failure.
      {"nothing listening", url("localhost", closedPort, "/"), UrlError::kCannotConnect, ""},
  };
  // A list keeps its elements in place as it grows. The handlers hold references to earlier
  // records, which a growing vector would move.
  std::list<Record> records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record& r = records.emplace_back();
    auto connection = UrlConnection::start(UrlRequest(*Url::parse(c.address)), recordInto(r));
    ASSERT_TRUE(loop_->runUntil([&] { return r.ended(); }, kPatienceSeconds));
    // A lone "fail" also rules out a response before the failure, and guards the dereference of
    // r.error below.
    ASSERT_EQ(r.calls, std::vector<std::string>{"fail"});
    EXPECT_EQ(r.error->code, c.code) << r.error->text;
    EXPECT_NE(r.error->text.find(c.reason), std::string::npos) << r.error->text;
    EXPECT_EQ(r.body, "");
  }
  // Nothing more arrives afterwards.
  loop_->runUntil([] { return false; }, kQuietSeconds);
  // The records outlived their loads, so a late second failure or a finish would show up here as
  // an extra call.
  for (const Record& r : records) EXPECT_EQ(r.calls, std::vector<std::string>{"fail"});
}

// Covers a file that exists but holds no certificate, whose error must name the path, and a file
// that does not exist, where the error argument is left out.
TEST_F(UrlConnectionTlsTest, AnchorsFromAFileWithoutCertificatesAreRefused) {
  const std::string path = nginx_->writeFile("not-a-certificate.pem", "nothing here\n");
  std::string error;
  EXPECT_FALSE(TlsClientContext::addTrustAnchors(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_FALSE(TlsClientContext::addTrustAnchors(path + ".missing"));
}

}  // namespace
}  // namespace url_connection_tls_test
}  // namespace platform
