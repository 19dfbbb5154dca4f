// Movies, documents and web pages the app fetches through its own
// UrlConnection, streamed back to the page: Range passes on to the real
// server (nginx) and its answer comes back as sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "platform/UrlRequest.h"
#include "platform/renderer/server_fixture.h"
#include "support/file_digest.h"
#include "support/nginx_server.h"
#include "support/proc_counts.h"
#include "support/sanitizers.h"

namespace platform::renderer {
namespace {

using Kind = RendererServer::ResourceKind;

// A page that asks for a resource and then reads nothing until told: its
// receive buffer is small, so what it does not read waits in the server.
class StalledReader {
 public:
  // Connects and sends the request at once. A failure is only recorded, so the caller has to ask
  // connected() before it relies on an answer.
  StalledReader(std::uint16_t port, const std::string& target) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 16 * 1024;
    // Set before connect, because TCP settles the window scaling it offers during the handshake; a
    // smaller buffer set later might not limit the sender in the same way.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Asking for the connection to be closed lets read() also end when the server has sent
    // everything.
    const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n";
    // Nothing is sent on a failed connection, and a request only partly sent counts as not
    // connected.
    connected_ = connected_ && send(fd_, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
  }
  ~StalledReader() { close(fd_); }

  bool connected() const { return connected_; }
  // The answer, up to `bodyBytes` after its head or the end of the
  // connection; a silence of `seconds` ends it too.
  std::string read(std::size_t bodyBytes, int seconds) {
    // The limit is per recv and not for the whole answer: a slow but steady stream may take longer
    // than `seconds`.
    const timeval patience{seconds, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string answer;
    char buffer[64 * 1024];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
      const std::size_t head = answer.find("\r\n\r\n");
      // The 4 is the blank line's own length. With the head's end found at 200 and bodyBytes 1000,
      // reading stops once 1204 bytes are in; the last recv may bring more than was asked for.
      if (head != std::string::npos && answer.size() - head - 4 >= bodyBytes) break;
    }
    return answer;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Asks for the same file whole and in parts, then compares three things: what curl got, the file
// on nginx's disk, and the statuses nginx logged. The log shows that the ranges were answered
// there and not cut out by the renderer server.
TEST_F(RendererServerTest, FetchedResourcesPassRangeOnAndComeBackAsServed) {
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  constexpr std::size_t kSize = 300000;
  nginx.writeGeneratedFile("clip.mp4", kSize);
  const std::string file = testsupport::readFile(nginx.docRoot() + "/clip.mp4");
  ASSERT_EQ(file.size(), kSize);
  auto request = [&](const std::string& name) { return UrlRequest(*Url::parse(nginx.httpUrl("/" + name))); };
  server_->registerFetch(Kind::kMedia, "m1", request("clip.mp4"));
  // The id holds a blank and is asked for as "d%201", so the server has to unescape the path
  // before it looks the id up.
  server_->registerFetch(Kind::kDocument, "d 1", request("clip.mp4"));
  // Registering does not need the file to exist; the 404 appears only when the resource is asked
  // for.
  server_->registerFetch(Kind::kDocument, "gone", request("missing.pdf"));

  struct Case {
    const char* name;
    const char* path;
    const char* range;  // "" for none
    int status;
    std::size_t from, length;  // the part of the file expected
    const char* contentRange;
  };
  // Both ends of a range count, so "bytes=1000-1999" is 1000 bytes from offset 1000.
  // "bytes=299000-" runs to the last byte, 299999, which again makes 1000. The last two rows both
  // end in 404, but only "gone" gets as far as nginx.
  const Case cases[] = {
      {"whole movie", "/media/m1", "", 200, 0, kSize, nullptr},
      {"movie range", "/media/m1", "bytes=1000-1999", 206, 1000, 1000, "bytes 1000-1999/300000"},
      {"open-ended range", "/media/m1", "bytes=299000-", 206, 299000, 1000, "bytes 299000-299999/300000"},
      {"document range", "/doc/d%201", "bytes=0-99", 206, 0, 100, "bytes 0-99/300000"},
      {"range past the end", "/doc/d%201", "bytes=400000-", 416, 0, 0, nullptr},
      {"server's own 404", "/doc/gone", "", 404, 0, 0, nullptr},
      {"not registered", "/doc/other", "", 404, 0, 0, nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string body = scratch_.path() + "/body";
    std::vector<std::string> args = {"-D", "-", "-o", body, "-w", "status=%{http_code}\n"};
    if (*row.range != '\0') args.insert(args.end(), {"-H", std::string("Range: ") + row.range});
    args.push_back(resourceUrl(row.path));
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=" + std::to_string(row.status) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Content-Type-Options: nosniff"), std::string::npos) << out;
    if (row.contentRange != nullptr) {
      EXPECT_NE(out.find(std::string("Content-Range: ") + row.contentRange + "\r\n"), std::string::npos) << out;
    }
    // The body of an error is not compared, since it is no part of the file.
    if (row.status < 300) {
      EXPECT_TRUE(testsupport::readFile(body) == file.substr(row.from, row.length));
    }
  }
  // nginx itself answered the ranges: each arrived there as asked.
  std::vector<int> statuses;
  // Seven rows give six entries, because the unregistered id never leaves the renderer server. The
  // rows run one after another, so the log has their order.
  for (const auto& entry : nginx.waitForAccessEntries(6)) statuses.push_back(entry.status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 206, 206, 206, 416, 404}));

  // Once unregistered, the id is answered like one that was never known.
  server_->unregister(Kind::kMedia, "m1");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", resourceUrl("/media/m1")}), "404");
}

// The type sent by nginx wins unless it is the catch-all application/octet-stream; then the type
// given at registration is used, if there is one. Downloads also carry the file's name in a
// header, where quotes and separators must not get through.
TEST_F(RendererServerTest, RelayedAnswersAreTypedForTheBrowserAndDownloadsNamedSafely) {
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  // This nginx names text and HTML only; everything else is
  // application/octet-stream.
  struct Case {
    const char* name;
    Kind kind;
    const char* file;
    const char* escaped;  // the file in the URL's path
    const char* knownType;
    const char* header;  // expected among the answer's headers
  };
  // notes.txt is registered with an unfitting type so that text/plain can only have come from
  // nginx. In the last row every byte that could upset the quoted name becomes an underscore: the
  // three after "d" stand for ">" and the two UTF-8 bytes of the accented letter. The filename*
  // form keeps the true name, percent-escaped.
  const Case cases[] = {
      {"unnamed type: the app's", Kind::kDocument, "picture.png", "picture.png", "image/png",
       "Content-Type: image/png\r\n"},
      {"named type: the origin's", Kind::kDocument, "notes.txt", "notes.txt", "image/png",
       "Content-Type: text/plain\r\n"},
      {"no type known", Kind::kMedia, "clip.bin", "clip.bin", "", "Content-Type: application/octet-stream\r\n"},
      {"download", Kind::kDownload, "report 1.pdf", "report%201.pdf", "",
       "Content-Disposition: attachment; filename=\"report 1.pdf\"; filename*=UTF-8''report%201.pdf\r\n"},
      {"download named to break the header", Kind::kDownload, "a\"b;c<d>\u00e9.pdf", "a%22b%3Bc%3Cd%3E%C3%A9.pdf", "",
       "Content-Disposition: attachment; filename=\"a_b_c_d___.pdf\"; "
       "filename*=UTF-8''a%22b%3Bc%3Cd%3E%C3%A9.pdf\r\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The row's name makes each content different, and the 0xff bytes are not valid UTF-8, so
    // treating the body as text on the way would show.
    const std::string content = std::string("bytes of ") + row.name + std::string(3000, '\xff');
    nginx.writeFile(row.file, content);
    // The plain file name serves as the id, while the escaped one is used in both URLs, the one to
    // nginx and the one to the renderer server.
    server_->registerFetch(row.kind, row.file, UrlRequest(*Url::parse(nginx.httpUrl(std::string("/") + row.escaped))),
                           row.knownType);
    const char* route = row.kind == Kind::kDownload ? "/download/" : row.kind == Kind::kMedia ? "/media/" : "/doc/";
    const std::string body = scratch_.path() + "/body";
    const std::string path = route + std::string(row.escaped);
    // Downloads are asked for on the page's origin with the page's token, the other kinds on the
    // resource origin with its token.
    const std::string out =
        curl({"-D", "-", "-o", body, row.kind == Kind::kDownload ? withToken(path) : resourceUrl(path)});
    EXPECT_NE(out.find(" 200"), std::string::npos) << out;
    EXPECT_NE(out.find(row.header), std::string::npos) << out;
    // The first and the last match being the same means that there is no second Content-Type, such
    // as nginx's beside the app's.
    EXPECT_EQ(out.find("Content-Type:"), out.rfind("Content-Type:")) << "one type only\n" << out;
    EXPECT_TRUE(testsupport::readFile(body) == content);
  }
}

// A file of this machine handed to the browser: sent from disk as it is
// when asked for, named as given; once gone, nothing is sent.
TEST_F(RendererServerTest, AFileOnDiskIsSentAsANamedDownload) {
  std::string content;
  // The pattern repeats every 251 bytes, a prime, so blocks of the usual power-of-two sizes never
  // line up with it: losing or swapping one changes the content. The product stays below 100
  // million and fits an int.
  for (int i = 0; i < 3 * 1024 * 1024; ++i) content += char(i * 31 % 251);
  const std::string file = scratch_.writeFile("open-in-1", "not yet");
  // Registered while the file still says "not yet" and rewritten on the next line, so the right
  // body below proves that the file is read when it is asked for and not when it is registered.
  server_->registerFile(Kind::kDownload, "1", file, "Holiday film.bin");
  scratch_.writeFile("open-in-1", content);
  const std::string body = scratch_.path() + "/body";
  std::string out = curl({"-D", "-", "-o", body, withToken("/download/1")});
  EXPECT_NE(out.find(" 200"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Disposition: attachment; filename=\"Holiday film.bin\"; "
                     "filename*=UTF-8''Holiday%20film.bin\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Content-Length: " + std::to_string(content.size()) + "\r\n"), std::string::npos) << out;
  EXPECT_TRUE(testsupport::readFile(body) == content);

  // The id stays registered; only the file is gone, and that alone has to turn the answer into a
  // 404.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  out = curl({"-D", "-", "-o", body, withToken("/download/1")});
  EXPECT_NE(out.find(" 404"), std::string::npos) << out;
  server_->unregister(Kind::kDownload, "1");
}

// First leaves a 64 MiB answer unread and watches the memory of this process, in which the server
// runs; then reads on and checks that the pause lost nothing.
TEST_F(RendererServerTest, APageThatStopsReadingHoldsTheFetchBackAndThenGetsEveryByte) {
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  constexpr std::uint64_t kSize = 64 * 1024 * 1024;
  // The digest returned here is what the received body is compared with at the end; an empty one
  // means that the file was not written.
  const std::string digest = nginx.writeGeneratedFile("big.mp4", kSize);
  ASSERT_FALSE(digest.empty());
  server_->registerFetch(Kind::kMedia, "big", UrlRequest(*Url::parse(nginx.httpUrl("/big.mp4"))));

  // Taken before the request, so that the growth measured below is what the unread answer adds.
  const long before = testsupport::residentBytes();
  StalledReader page(server_->resourcePort(), "/media/big?t=" + server_->resourceToken());
  ASSERT_TRUE(page.connected());
  // Unread, the whole file would reach the server over loopback well within
  // this time; held back, a few MiB of it wait there (half is the bound).
  long most = before;
  // The condition is never true, so the loop runs for the full three seconds. It serves to sample
  // the memory each time it is evaluated, which catches a peak that a single look at the end could
  // miss.
  loop_->runUntil(
      [&] {
        most = std::max(most, testsupport::residentBytes());
        return false;
      },
      3);
  // AddressSanitizer keeps freed blocks and its own records in memory, so resident size says
  // little about the server there.
  if (!testsupport::kAddressSanitizer) {
    EXPECT_LT(most - before, static_cast<long>(kSize / 2)) << "grew from " << before << " to " << most;
  }

  // read() blocks, so it gets a thread of its own while the main loop keeps turning. The thread
  // uses `page` by reference: the future is declared later and so destroyed first, and its
  // destructor waits for the thread, even when an assertion leaves the test early.
  auto reading = std::async(std::launch::async, [&page] { return page.read(kSize, int(kPatienceSeconds)); });
  ASSERT_TRUE(loop_->runUntil(
      [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kPatienceSeconds * 4));
  const std::string answer = reading.get();
  const std::size_t head = answer.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(answer.compare(0, 12, "HTTP/1.1 200"), 0) << answer.substr(0, head);
  // The body is taken raw, without undoing any chunk framing, so the size and digest match only if
  // the answer came as plain bytes.
  const std::string body = answer.substr(head + 4);
  EXPECT_EQ(body.size(), kSize);
  EXPECT_EQ(testsupport::md5Hex(body), digest);
}

// A page registered as kWeb is served on the page's own origin. Its HTML comes back unchanged, so
// the ban on scripts rests on the header alone.
TEST_F(RendererServerTest, WebPagesAreServedWithoutScripts) {
  const std::string html = "<p><a href=\"http://example.invalid/\">link</a></p>";
  server_->registerBytes(Kind::kWeb, "w1", html, "text/html; charset=utf-8");
  const std::string body = scratch_.path() + "/body";
  const std::string out = curl({"-D", "-", "-o", body, withToken("/web/w1")});
  EXPECT_NE(out.find(" 200"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Security-Policy: script-src 'none'"), std::string::npos) << out;
  EXPECT_NE(out.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << out;
  EXPECT_EQ(testsupport::readFile(body), html);
}

// A device's files come only from the resource origin, by its own token,
// never as script, and framed only by the page.
TEST_F(RendererServerTest, DevicesFilesComeFromAnOriginOfTheirOwn) {
  server_->registerBytes(Kind::kDocument, "page", "<script>parent.document.title='x'</script>", "text/html");
  server_->registerBytes(Kind::kDocument, "paper", "%PDF-1.4", "application/pdf");
  server_->registerBytes(Kind::kMedia, "clip", "not a movie", "video/mp4");
  const std::string page = "http://127.0.0.1:" + std::to_string(server_->port());
  // The page can be opened under either of these two host names, and a browser treats them as
  // different origins, so both have to be listed.
  const std::string frameAncestors = "frame-ancestors " + page + " http://localhost:" + std::to_string(server_->port());
  struct Case {
    const char* name;
    std::string url;
    const char* origin;  // "" for none
    int status;
    bool sandboxed;
    bool readable;  // CORS lets the page read it
  };
  const std::string resources = "http://127.0.0.1:" + std::to_string(server_->resourcePort());
  // The right token on the wrong origin gives 404, because that route does not exist there, while
  // the page's token on the resource origin gives 403. The PDF is the one accepted row without the
  // sandbox.
  const Case cases[] = {
      {"document on the resource origin", resourceUrl("/doc/page"), "", 200, true, false},
      {"read by the page", resourceUrl("/doc/page"), page.c_str(), 200, true, true},
      {"read by another origin", resourceUrl("/doc/page"), "http://attacker.example", 200, true, false},
      {"a PDF, for the browser's viewer", resourceUrl("/doc/paper"), "", 200, false, false},
      {"movie", resourceUrl("/media/clip"), "", 200, true, false},
      {"document on the page's origin", withToken("/doc/page"), "", 404, false, false},
      {"movie on the page's origin", withToken("/media/clip"), "", 404, false, false},
      {"with the page's token", resources + "/doc/page?t=" + server_->token(), "", 403, false, false},
      {"the page on the resource origin", resourceUrl("/"), "", 404, false, false},
      {"the stream on the resource origin", resourceUrl("/events"), "", 404, false, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-D", "-", "-o", "/dev/null", "-w", "status=%{http_code}\n"};
    if (*row.origin != '\0') args.insert(args.end(), {"-H", std::string("Origin: ") + row.origin});
    args.push_back(row.url);
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=" + std::to_string(row.status) + "\n"), std::string::npos) << out;
    if (row.status != 200) continue;
    // Compares presence with the expected flag, so a sandbox where none belongs fails just like a
    // missing one.
    EXPECT_EQ(out.find("Content-Security-Policy: sandbox; script-src 'none'; " + frameAncestors) != std::string::npos,
              row.sandboxed)
        << out;
    // Without the sandbox the policy must still forbid scripts and limit framing; the line end
    // shows that nothing follows the allowed frame ancestors.
    if (!row.sandboxed) {
      EXPECT_NE(out.find("Content-Security-Policy: script-src 'none'; " + frameAncestors + "\r\n"), std::string::npos)
          << out;
    }
    // The other origin also gets status 200, but without this header naming it, a browser does not
    // let that origin's scripts read the answer.
    EXPECT_EQ(out.find("Access-Control-Allow-Origin: " + page + "\r\n") != std::string::npos, row.readable) << out;
  }
}

}  // namespace
}  // namespace platform::renderer
