/*
 * Checks NginxServer against a real nginx, mostly through curl, by comparing bodies, status codes,
 * headers and access log entries. Tests on the fixture get a fresh server and scratch folder each.
 * The keep-alive tests build their own servers, because the options are fixed at construction.
 */
#include "support/nginx_server.h"

#include <gtest/gtest.h>

#include "support/file_digest.h"
#include "support/http_probe.h"

namespace testsupport {
namespace {

class NginxServerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a listening
  // server.
  void SetUp() override { ASSERT_TRUE(nginx.start()) << nginx.log(); }
  NginxServer nginx;
  TempDir scratch;
};

TEST_F(NginxServerTest, ServesWrittenAndGeneratedFilesOverHttpAndHttps) {
  nginx.writeFile("hello.txt", "hello, world\n");
  // 8388621 bytes, an odd size that does not end on a block boundary, so a lost or padded tail
  // would change the digest.
  const uint64_t size = 8 * 1024 * 1024 + 13;
  std::string md5 = nginx.writeGeneratedFile("big.bin", size);
  ASSERT_EQ(md5.size(), 32u);
  ASSERT_EQ(md5OfFile(nginx.docRoot() + "/big.bin"), md5);

  std::string out;
  ASSERT_EQ(runCurl(scratch, {nginx.httpUrl("/hello.txt")}, &out), 0) << out;
  EXPECT_EQ(out, "hello, world\n");
  // The certificate is self-signed, so curl needs -k to accept it.
  ASSERT_EQ(runCurl(scratch, {"-k", nginx.httpsUrl("/hello.txt")}, &out), 0) << out;
  EXPECT_EQ(out, "hello, world\n");

  std::string copy = scratch.path() + "/copy.bin";
  ASSERT_EQ(runCurl(scratch, {"-k", "-o", copy, nginx.httpsUrl("/big.bin")}, &out), 0) << out;
  EXPECT_EQ(md5OfFile(copy), md5);
}

TEST_F(NginxServerTest, ErrorAnswersCarryKnownBodies) {
  std::string out;
  // curl appends the status to the body after a bar, so one comparison covers both.
  ASSERT_EQ(runCurl(scratch, {"-w", "|%{http_code}", nginx.httpUrl("/missing")}, &out), 0);
  EXPECT_EQ(out, std::string(NginxServer::kNotFoundBody) + "|404");
  ASSERT_EQ(runCurl(scratch, {"-w", "|%{http_code}", nginx.httpUrl("/error500")}, &out), 0);
  EXPECT_EQ(out, std::string(NginxServer::kServerErrorBody) + "|500");
}

TEST_F(NginxServerTest, PrivateFolderNeedsBasicCredentials) {
  nginx.writeFile("private/secret.txt", "behind basic auth\n");
  std::string url = nginx.httpUrl("/private/secret.txt");
  std::string out;
  // The body of the 401 answer goes to /dev/null, which leaves only the status in out.
  ASSERT_EQ(runCurl(scratch, {"-o", "/dev/null", "-w", "%{http_code}", url}, &out), 0);
  EXPECT_EQ(out, "401");
  ASSERT_EQ(runCurl(scratch, {"-o", "/dev/null", "-w", "%{http_code}", "-u", "tester:wrong", url}, &out), 0);
  EXPECT_EQ(out, "401");
  std::string user = std::string(NginxServer::kUser) + ":" + NginxServer::kPassword;
  ASSERT_EQ(runCurl(scratch, {"-u", user, url}, &out), 0);
  EXPECT_EQ(out, "behind basic auth\n");
}

TEST_F(NginxServerTest, GzipLocationAnswersChunked) {
  std::string text;
  // 18890 bytes of very repetitive text, so the compressed body is sure to be smaller.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  nginx.writeFile("text.txt", text);
  std::string headers = scratch.path() + "/headers";
  std::string raw = scratch.path() + "/raw";
  std::string out;
  // With the header set by hand curl does not decode the answer, so raw keeps the compressed bytes
  // for the size check below. --compressed would ask for gzip and also unpack it.
  ASSERT_EQ(runCurl(scratch, {"-H", "Accept-Encoding: gzip", "-D", headers, "-o", raw,
                           nginx.httpUrl("/gzip/text.txt")},
                 &out),
            0)
      << out;
  std::string h = readFile(headers);
  // nginx compresses while sending and does not know the final length when the headers go out;
  // hence chunks and no Content-Length.
  EXPECT_NE(h.find("Transfer-Encoding: chunked"), std::string::npos) << h;
  EXPECT_NE(h.find("Content-Encoding: gzip"), std::string::npos) << h;
  EXPECT_EQ(h.find("Content-Length"), std::string::npos) << h;
  EXPECT_LT(readFile(raw).size(), text.size());

  ASSERT_EQ(runCurl(scratch, {"--compressed", nginx.httpUrl("/gzip/text.txt")}, &out), 0);
  EXPECT_EQ(out, text);
  // Without the gzip location the same file keeps its length.
  ASSERT_EQ(runCurl(scratch, {"-H", "Accept-Encoding: gzip", "-D", headers, "-o", raw,
                           nginx.httpUrl("/text.txt")},
                 &out),
            0);
  EXPECT_NE(readFile(headers).find("Content-Length: " + std::to_string(text.size())),
            std::string::npos);
}

TEST(NginxServerKeepAliveTest, KeepaliveRequestsLimitClosesPooledConnection) {
  NginxOptions options;
  options.keepaliveRequests = 2;
  NginxServer nginx(options);
  ASSERT_TRUE(nginx.start()) << nginx.log();
  nginx.writeFile("a.txt", "a");
  TempDir scratch;
  std::string out;
  // One curl run reuses its connection while nginx allows it.
  ASSERT_EQ(runCurl(scratch, {nginx.httpUrl("/a.txt"), nginx.httpUrl("/missing"), nginx.httpUrl("/a.txt")},
                 &out),
            0)
      << out;
  std::vector<NginxAccessEntry> e = nginx.waitForAccessEntries(3);
  ASSERT_EQ(e.size(), 3u) << nginx.accessLog();
  EXPECT_EQ(e[0].request, "GET /a.txt HTTP/1.1");
  EXPECT_EQ(e[0].status, 200);
  EXPECT_EQ(e[0].bodyBytes, 1);
  EXPECT_EQ(e[1].status, 404);
  // With a limit of 2, the first two requests share a connection and count 1 and 2, the 404
  // included. nginx then closes it, so the third arrives on a new connection and counts from 1
  // again.
  EXPECT_EQ(e[0].connection, e[1].connection);
  EXPECT_EQ(e[0].connectionRequests, 1);
  EXPECT_EQ(e[1].connectionRequests, 2);
  EXPECT_NE(e[2].connection, e[1].connection);
  EXPECT_EQ(e[2].connectionRequests, 1);
}

TEST(NginxServerKeepAliveTest, KeepaliveTimeoutClosesIdleConnection) {
  NginxOptions options;
  options.keepaliveTimeout = "1s";
  NginxServer nginx(options);
  ASSERT_TRUE(nginx.start()) << nginx.log();
  nginx.writeFile("a.txt", "a");
  // The answer, then end of stream once the idle time-out passes.
  bool closed = false;
  // The request does not ask for a close, and HTTP/1.1 keeps connections open by default, so it is
  // the server's 1 s limit that ends this one.
  std::string received = exchangeUntilClose(
      nginx.httpPort(), "GET /a.txt HTTP/1.1\r\nHost: localhost\r\n\r\n", &closed);
  EXPECT_TRUE(closed) << "connection not closed by nginx";
  ASSERT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
  EXPECT_NE(received.find("Connection: keep-alive"), std::string::npos) << received;
  // The blank line after the headers, then the one-byte body and nothing more. The status line
  // matched above, so received is long enough for the subtraction.
  EXPECT_EQ(received.substr(received.size() - 5), "\r\n\r\na");
}

}  // namespace
}  // namespace testsupport
