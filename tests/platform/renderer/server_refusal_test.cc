// Only the printed page, in a browser on this machine, may drive the
// server: what curl is answered for requests that miss one of the checks,
// and for ones that pass them.
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/renderer/server_fixture.h"

namespace platform::renderer {
namespace {

struct RefusalCase {
  const char* name;
  const char* method;  // GET or POST
  const char* path;
  enum Token { kGood, kNone, kWrong } token;
  const char* host;    // "" for curl's own (127.0.0.1:<port>); "PORT" is replaced
  const char* origin;  // "" for none; "PORT" is replaced
  std::size_t bodySize;
  int status;
  const char* body = "{}";  // padded with blanks to bodySize
};

std::string replacePort(std::string text, std::uint16_t port) {
  const std::size_t at = text.find("PORT");
  if (at != std::string::npos) text.replace(at, 4, std::to_string(port));
  return text;
}

TEST_F(RendererServerTest, AnswersEachRequestByItsHostOriginTokenAndSize) {
  const std::string own = "http://127.0.0.1:PORT";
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
      {"font without token", "GET", "/fonts/DejaVuSans.ttf", RefusalCase::kNone, "", "", 0, 403},
      {"media with wrong token", "GET", "/media/a", RefusalCase::kWrong, "", "", 0, 403},
      {"input", "POST", "/input", RefusalCase::kGood, "", own.c_str(), 2, 204},
      {"input without token", "POST", "/input", RefusalCase::kNone, "", own.c_str(), 2, 403},
      {"input from a foreign origin", "POST", "/input", RefusalCase::kGood, "", "http://attacker.example", 2, 403},
      {"input from another local port", "POST", "/input", RefusalCase::kGood, "", "http://127.0.0.1:1", 2, 403},
      {"input without origin", "POST", "/input", RefusalCase::kGood, "", "", 2, 403},
      {"input over the cap", "POST", "/input", RefusalCase::kGood, "", own.c_str(), kMaxInput + 1, 413},
      {"input that is no JSON object", "POST", "/input", RefusalCase::kGood, "", own.c_str(), 5, 400, "[1]"},
      {"upload over the cap", "POST", "/upload", RefusalCase::kGood, "", own.c_str(), kMaxBody + 1, 413},
      {"foreign host before size", "POST", "/upload", RefusalCase::kGood, "attacker.example", own.c_str(),
       kMaxBody + 1, 421},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    std::string url = base() + row.path;
    if (row.token == RefusalCase::kGood) url += "?t=" + server_->token();
    if (row.token == RefusalCase::kWrong) url += "?t=" + std::string(32, '0');
    std::vector<std::string> args = {"-D", "-", "-o", "/dev/null", "-w", "status=%{http_code}\n", "-X",
                                     row.method};
    if (*row.host != '\0') args.insert(args.end(), {"-H", "Host: " + replacePort(row.host, server_->port())});
    if (*row.origin != '\0') {
      args.insert(args.end(), {"-H", "Origin: " + replacePort(row.origin, server_->port())});
    }
    if (row.bodySize > 0) {
      std::string body = row.body + std::string(row.bodySize - std::strlen(row.body), ' ');
      args.insert(args.end(), {"--data-binary", "@" + scratch_.writeFile("body", body), "-H",
                               "Content-Type: application/json"});
    }
    args.push_back(url);
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=" + std::to_string(row.status) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Cache-Control: no-store"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Content-Type-Options: nosniff"), std::string::npos) << out;
    if (row.status == 200 && std::string(row.path) == "/") {
      EXPECT_NE(out.find("frame-ancestors 'none'"), std::string::npos) << out;
    }
  }
  // Only the one input that passed every check reached the main loop.
  EXPECT_TRUE(loop_->runUntil([&] { return !inputs_.empty(); }, kPatienceSeconds));
  loop_->runPending();
  EXPECT_EQ(inputs_, std::vector<std::string>{"{}"});
}

// A browser keeps its connection for the next request: each one is checked.
TEST_F(RendererServerTest, ChecksEveryRequestOnAKeptConnection) {
  server_->registerBytes(RendererServer::ResourceKind::kWeb, "w", "<p>hi</p>", "text/html");
  const std::string format = "%{http_code} %{num_connects}\n";
  std::vector<std::string> args;
  for (const std::string& url : {withToken("/"), base() + "/", withToken("/web/w"), base() + "/web/w?t=" +
                                 std::string(32, 'a'), withToken("/page/index.html")}) {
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
    if (local.size() > port.size() && local.compare(local.size() - port.size(), port.size(), port) == 0) {
      listening.push_back(local);
    }
  }
  EXPECT_EQ(listening, std::vector<std::string>{"127.0.0.1" + port});
}

TEST_F(RendererServerTest, StopClosesThePort) {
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
