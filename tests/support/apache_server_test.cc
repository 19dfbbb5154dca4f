/*
 * Runs an Apache server for each test and checks what it answers: a plain file, a folder behind
 * Digest authentication, and a CGI reply delimited by the close of the connection. The fixture
 * starts the server first; the tests then place files in it and fetch them with curl, or through a
 * raw exchange where the closing itself is checked. curl's exit code and the HTTP status are
 * checked apart, because curl as called here exits 0 on a 401 too.
 */
#include "support/apache_server.h"

#include <gtest/gtest.h>

#include "support/http_probe.h"

namespace testsupport {
namespace {

class ApacheServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(apache.start()) << apache.log(); }
  ApacheServer apache;
  TempDir scratch;
};

TEST_F(ApacheServerTest, ServesWrittenFiles) {
  apache.writeFile("hello.txt", "hello from apache\n");
  std::string out;
  // curl writes the -w text after the body, so one comparison covers body, status and the exact
  // content type.
  ASSERT_EQ(runCurl(scratch, {"-w", "|%{http_code}|%{content_type}", apache.url("/hello.txt")}, &out), 0);
  EXPECT_EQ(out, "hello from apache\n|200|text/plain");
}

TEST_F(ApacheServerTest, PrivateFolderNeedsDigestWithBlankInRealm) {
  apache.writeFile("private/secret.txt", "behind digest\n");
  std::string url = apache.url("/private/secret.txt");
  std::string headers = scratch.path() + "/headers";
  std::string out;
  ASSERT_EQ(runCurl(scratch, {"-D", headers, "-o", "/dev/null", "-w", "%{http_code}", url}, &out), 0);
  EXPECT_EQ(out, "401");
  std::string h = readFile(headers);
  EXPECT_NE(h.find("WWW-Authenticate: Digest realm=\"Private Area\""), std::string::npos) << h;
  EXPECT_NE(h.find("qop=\"auth\""), std::string::npos) << h;

  std::string user = std::string(ApacheServer::kUser) + ":" + ApacheServer::kPassword;
  // With --digest curl answers the server's challenge itself, and http_code is that of the last
  // reply, so 401 here means the wrong password was refused.
  ASSERT_EQ(runCurl(scratch, {"--digest", "-u", "tester:wrong", "-o", "/dev/null", "-w", "%{http_code}", url},
                 &out),
            0);
  EXPECT_EQ(out, "401");
  ASSERT_EQ(runCurl(scratch, {"--digest", "-u", user, url}, &out), 0);
  EXPECT_EQ(out, "behind digest\n");
  // Basic is not accepted where Digest is asked for.
  ASSERT_EQ(runCurl(scratch, {"--basic", "-u", user, "-o", "/dev/null", "-w", "%{http_code}", url}, &out), 0);
  EXPECT_EQ(out, "401");
}

// The CGI answer has no length and no chunking: it ends when Apache closes
// the connection, even though the request asked to keep it.
TEST_F(ApacheServerTest, CgiBodyEndsWithTheConnection) {
  for (std::string query : {"", "?500"}) {
    std::string request = "GET " + std::string(ApacheServer::kCgiPath) + query +
                          " HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
    bool closed = false;
    std::string received = exchangeUntilClose(apache.port(), request, &closed);
    EXPECT_TRUE(closed) << "connection not closed";
    size_t end = received.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << received;
    // Keeps the line end of the last header and drops the blank line; the body starts at end + 4.
    std::string head = received.substr(0, end + 2);
    std::string status = query.empty() ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 500 Internal Server Error\r\n";
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(head.rfind(status, 0), 0u) << head;
    EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
    EXPECT_EQ(received.substr(end + 4), apache.cgiBody());
  }
  std::string out;
  ASSERT_EQ(runCurl(scratch, {apache.url(ApacheServer::kCgiPath)}, &out), 0);
  EXPECT_EQ(out, apache.cgiBody());
}

}  // namespace
}  // namespace testsupport
