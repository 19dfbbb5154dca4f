// Only the printed page, in a browser on this machine, may drive the
// server: what curl is answered for requests that miss one of the checks,
// and for ones that pass them.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/renderer/server_fixture.h"

namespace platform::renderer {
namespace {

// One request and the answer it must get. The test's loop turns a row into curl arguments, leaving
// out a header whose string is empty and the whole body when bodySize is 0.
struct RefusalCase {
  const char* name;
  const char* method;  // GET or POST
  const char* path;
  enum Token { kGood, kNone, kWrong } token;
  const char* host;    // "" for curl's own (127.0.0.1:<port>); "PORT" is replaced
  const char* origin;  // "" for none; "PORT" is replaced
  // Must be at least the length of body, because the padding is the unsigned difference of the
  // two. "[1]" with a size of 5 goes out with two blanks behind it.
  std::size_t bodySize;
  int status;
  const char* body = "{}";  // padded with blanks to bodySize
};

std::string replacePort(std::string text, std::uint16_t port) {
  const std::size_t at = text.find("PORT");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(port));
  return text;
}

// Each refused row departs from an accepted request in the check it names, so its status tells
// which check answered. The row with both a foreign host and an oversized body expects 421, which
// fixes that the host is judged before the size.
TEST_F(RendererServerTest, AnswersEachRequestByItsHostOriginTokenAndSize) {
  const std::string own = "http://127.0.0.1:PORT";
  const char batch[] = R"({"seq":1,"events":[]})";
  // sizeof counts the closing NUL, so 22 - 1 gives the 21 characters of the batch and the accepted
  // input is sent without padding.
  const std::size_t batchSize = sizeof batch - 1;
  // Deeper than any parser's recursion should go, well under the cap.
  const std::string deep(kMaxInput / 2, '[');
  // The rows keep bare pointers into `own` and `deep`, so both strings must live until the loop is
  // over. `deep` is 2048 brackets against a cap of 4096, so it has to fail as bad input (400) and
  // not by its size (413).
  const RefusalCase cases[] = {
      {"page", "GET", "/", RefusalCase::kGood, "", "", 0, 200},
      {"page by localhost", "GET", "/", RefusalCase::kGood, "localhost:PORT", "", 0, 200},
      {"foreign host", "GET", "/", RefusalCase::kGood, "attacker.example:PORT", "", 0, 421},
      {"own address, other port", "GET", "/", RefusalCase::kGood, "127.0.0.1:1", "", 0, 421},
      {"no host port", "GET", "/", RefusalCase::kGood, "localhost", "", 0, 421},
      {"page without token", "GET", "/", RefusalCase::kNone, "", "", 0, 403},
      {"page with wrong token", "GET", "/", RefusalCase::kWrong, "", "", 0, 403},
      {"stream without token", "GET", "/events", RefusalCase::kNone, "", "", 0, 403},
      {"picture with wrong token", "GET", "/img/1/1", RefusalCase::kWrong, "", "", 0, 403},
      {"font without token", "GET", "/fonts/LiberationSans-Regular.ttf", RefusalCase::kNone, "", "", 0, 403},
      {"media with wrong token", "GET", "/media/a", RefusalCase::kWrong, "", "", 0, 403},
      {"input", "POST", "/input", RefusalCase::kGood, "", own.c_str(), batchSize, 204, batch},
      {"input without token", "POST", "/input", RefusalCase::kNone, "", own.c_str(), 2, 403},
      {"input from a foreign origin", "POST", "/input", RefusalCase::kGood, "", "http://attacker.example", 2, 403},
      {"input from another local port", "POST", "/input", RefusalCase::kGood, "", "http://127.0.0.1:1", 2, 403},
      {"input without origin", "POST", "/input", RefusalCase::kGood, "", "", 2, 403},
      {"input over the cap", "POST", "/input", RefusalCase::kGood, "", own.c_str(), kMaxInput + 1, 413},
      {"input that is no JSON object", "POST", "/input", RefusalCase::kGood, "", own.c_str(), 5, 400, "[1]"},
      {"input that is no batch", "POST", "/input", RefusalCase::kGood, "", own.c_str(), 2, 400},
      {"input nested past the bound", "POST", "/input", RefusalCase::kGood, "", own.c_str(), deep.size(), 400,
       deep.c_str()},
      {"input with a negative seq", "POST", "/input", RefusalCase::kGood, "", own.c_str(), 24, 400,
       R"({"seq":-1,"events":[]})"},
      {"upload over the cap", "POST", "/upload", RefusalCase::kGood, "", own.c_str(), kMaxBody + 1, 413},
      {"foreign host before size", "POST", "/upload", RefusalCase::kGood, "attacker.example", own.c_str(),
       kMaxBody + 1, 421},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string url = base() + row.path;
    // kNone matches neither condition, so its URL goes out with no query at all.
    if (row.token == RefusalCase::kGood) url += "?t=" + server_->token();
    if (row.token == RefusalCase::kWrong) url += "?t=" + std::string(32, '0');
    // The answer's headers go to standard output and its body is thrown away; the status line
    // written by -w follows them. One string therefore holds everything checked below.
    std::vector<std::string> args = {"-D", "-", "-o", "/dev/null", "-w", "status=%{http_code}\n", "-X",
                                     row.method};
    // A Host given this way replaces the one curl derives from the URL, while the connection still
    // goes to 127.0.0.1.
    if (*row.host != '\0') args.insert(args.end(), {"-H", "Host: " + replacePort(row.host, server_->port())});
    if (*row.origin != '\0') {
      args.insert(args.end(), {"-H", "Origin: " + replacePort(row.origin, server_->port())});
    }
    if (row.bodySize > 0) {
      // Blanks after a JSON value are still valid JSON, so padding changes the size without
      // changing what the body means.
      std::string body = row.body + std::string(row.bodySize - std::strlen(row.body), ' ');
      // --data-binary sends the file byte for byte, so the size that arrives is exactly bodySize.
      args.insert(args.end(), {"--data-binary", "@" + scratch_.writeFile("body", body), "-H",
                               "Content-Type: application/json"});
    }
    args.push_back(url);
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=" + std::to_string(row.status) + "\n"), std::string::npos) << out;
    // These two headers are expected on every row, refusals included.
    EXPECT_NE(out.find("Cache-Control: no-store"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Content-Type-Options: nosniff"), std::string::npos) << out;
    if (row.status == 200 && std::string(row.path) == "/") {
      EXPECT_NE(out.find("frame-ancestors 'none'"), std::string::npos) << out;
    }
  }
  // Only the one input that passed every check reached the main loop.
  EXPECT_TRUE(loop_->runUntil([&] { return !inputs_.empty(); }, kPatienceSeconds));
  // The wait above ends at the first input. Running what else is already queued lets a second
  // input show up in the comparison below, which demands exactly one.
  loop_->runPending();
  EXPECT_EQ(inputs_, std::vector<std::string>{batch});
}

// What the server answers to `request` sent as is on a new connection, up
// its status line's start; the client sends nothing more meanwhile.
std::string answerTo(std::uint16_t port, const std::string& request) {
  const int fd = testsupport::connectLoopback(port);
  // This text equals no expected status, so a failed connection shows up readably in the caller's
  // comparison.
  if (fd < 0) return "no connection";
  // The limit holds for each recv. If the server kept waiting for the rest of an unfinished body,
  // recv would fail after this time and the test would not hang.
  const timeval patience{static_cast<time_t>(kPatienceSeconds), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string answer;
  // The server may refuse and close while the request is still being sent; MSG_NOSIGNAL turns the
  // resulting SIGPIPE, which would end the test process, into an error return.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until the blank line that ends the head, or until the connection closes, fails or
    // stays silent too long.
    for (ssize_t n; answer.find("\r\n\r\n") == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return answer.substr(0, 12);  // "HTTP/1.1 nnn"
}

// Blanks in HTTP chunks: a size in hex, the data, each followed by CRLF. The closing chunk of size
// zero is left out on purpose, so the body never ends. chunkSize must be above zero, as it moves
// the loop forward.
std::string chunked(std::size_t chunkSize, std::size_t total) {
  std::string body;
  char size[32];
  for (std::size_t sent = 0; sent < total; sent += chunkSize) {
    // The last chunk takes what is left: chunked(100, 4196) gives 41 chunks marked "64" and one of
    // 96 bytes marked "60".
    const std::size_t n = std::min(chunkSize, total - sent);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    body += size + std::string(n, ' ') + "\r\n";
  }
  return body;
}

// Heads curl would not send: a second Host, a body in chunks. A chunked
// body over its route's cap is refused as soon as it passes the cap, long
// before its end (which never comes here).
TEST_F(RendererServerTest, RefusesTwoHostsAndChunkedBodiesOverTheCapEarly) {
  const std::string port = std::to_string(server_->port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  // Ends with the blank line that closes the head, while `host` ends only its own line; that is
  // why the GET rows add one more CRLF and the POST rows do not.
  const std::string post = "Origin: http://127.0.0.1:" + port + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  };
  // The first row shows that the hand-written head is accepted as such. Chunks of 100 bytes are
  // each far below the cap, so only a running total can refuse them. The upload passes its cap by
  // one byte: four chunks of 64 KiB and one of size 1.
  const Case cases[] = {
      {"one host", "GET /?t=" + server_->token() + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200"},
      {"a second, foreign host", "GET /?t=" + server_->token() + " HTTP/1.1\r\n" + host + "Host: attacker.example\r\n\r\n",
       "HTTP/1.1 400"},
      {"the same host twice", "GET /?t=" + server_->token() + " HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400"},
      {"input in one chunk over the cap",
       "POST /input?t=" + server_->token() + " HTTP/1.1\r\n" + host + post + chunked(kMaxInput + 1, kMaxInput + 1),
       "HTTP/1.1 413"},
      {"input in small chunks over the cap",
       "POST /input?t=" + server_->token() + " HTTP/1.1\r\n" + host + post + chunked(100, kMaxInput + 100),
       "HTTP/1.1 413"},
      {"upload in chunks over the cap",
       "POST /upload?t=" + server_->token() + " HTTP/1.1\r\n" + host + post + chunked(64 * 1024, kMaxBody + 1),
       "HTTP/1.1 413"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // This blocks the main thread, so the answer has to come without the main loop turning.
    EXPECT_EQ(answerTo(server_->port(), row.request), row.status);
  }
  // Lets callbacks already queued run first; otherwise the empty lists would prove nothing.
  loop_->runPending();
  EXPECT_TRUE(inputs_.empty());
  EXPECT_TRUE(uploads_.empty());
}

// A browser keeps its connection for the next request: each one is checked.
TEST_F(RendererServerTest, ChecksEveryRequestOnAKeptConnection) {
  server_->registerBytes(RendererServer::ResourceKind::kWeb, "w", "<p>hi</p>", "text/html");
  // num_connects is the number of new connections a transfer needed, so 0 means that it reused the
  // kept one.
  const std::string format = "%{http_code} %{num_connects}\n";
  std::vector<std::string> args;
  // All five URLs go to one curl process, which is what lets it reuse a connection. The second has
  // no token and the fourth a wrong one, each following an accepted request.
  for (const std::string& url : {withToken("/"), base() + "/", withToken("/web/w"), base() + "/web/w?t=" +
                                 std::string(32, 'a'), withToken("/page/index.html")}) {
    // Each URL needs its own -o, or its body would land in the output compared below.
    args.insert(args.end(), {"-o", "/dev/null", "-w", format, url});
  }
  // Only the first request opened a connection; the refusals' answers close
  // theirs, so the next one opens a new one.
  EXPECT_EQ(curl(args), "200 1\n403 0\n200 1\n403 0\n200 1\n");
}

TEST_F(RendererServerTest, ListensOn127001Only) {
  const std::string out = scratch_.path() + "/ss.out";
  ASSERT_EQ(testsupport::runCommand({"ss", "-ltnH"}, out), 0);
  const std::string port = ":" + std::to_string(server_->port());
  std::vector<std::string> listening;
  std::istringstream lines(testsupport::readFile(out));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string state, receive, send, local;
    fields >> state >> receive >> send >> local;
    // The colon in `port` keeps ":1234" from matching an address that ends in ":51234". The size
    // test comes first because the subtraction is unsigned and would wrap for a shorter field.
    if (local.size() > port.size() && local.compare(local.size() - port.size(), port.size(), port) == 0) {
      listening.push_back(local);
    }
  }
  EXPECT_EQ(listening, std::vector<std::string>{"127.0.0.1" + port});
}

TEST_F(RendererServerTest, StopClosesThePort) {
  // Shows that the port accepts connections before the stop, so that the failure afterwards can be
  // put down to stop().
  const int open = testsupport::connectLoopback(server_->port());
  EXPECT_GE(open, 0);
  if (open >= 0) close(open);
  server_->stop();
  const int after = testsupport::connectLoopback(server_->port());
  EXPECT_LT(after, 0);
  if (after >= 0) close(after);
}

}  // namespace
}  // namespace platform::renderer
