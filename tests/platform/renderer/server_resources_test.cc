// Movies, documents and web pages the app fetches through its own
// UrlConnection, streamed back to the page: Range passes on to the real
// server (nginx) and its answer comes back as sent.
#include <string>
#include <vector>

#include "UrlRequest.h"
#include "platform/renderer/server_fixture.h"
#include "support/nginx_server.h"

namespace platform::renderer {
namespace {

using Kind = RendererServer::ResourceKind;

TEST_F(RendererServerTest, FetchedResourcesPassRangeOnAndComeBackAsServed) {
  testsupport::NginxServer nginx;
  ASSERT_TRUE(nginx.start()) << nginx.log();
  constexpr std::size_t kSize = 300000;
  nginx.writeGeneratedFile("clip.mp4", kSize);
  const std::string file = testsupport::readFile(nginx.docRoot() + "/clip.mp4");
  ASSERT_EQ(file.size(), kSize);
  auto request = [&](const std::string& name) { return UrlRequest(*Url::parse(nginx.httpUrl("/" + name))); };
  server_->registerFetch(Kind::kMedia, "m1", request("clip.mp4"));
  server_->registerFetch(Kind::kDocument, "d 1", request("clip.mp4"));
  server_->registerFetch(Kind::kDocument, "gone", request("missing.pdf"));

  struct Case {
    const char* name;
    const char* path;
    const char* range;  // "" for none
    int status;
    std::size_t from, length;  // the part of the file expected
    const char* contentRange;
  };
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
    args.push_back(withToken(row.path));
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=" + std::to_string(row.status) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("X-Content-Type-Options: nosniff"), std::string::npos) << out;
    if (row.contentRange != nullptr) {
      EXPECT_NE(out.find(std::string("Content-Range: ") + row.contentRange + "\r\n"), std::string::npos) << out;
    }
    if (row.status < 300) {
      EXPECT_TRUE(testsupport::readFile(body) == file.substr(row.from, row.length));
    }
  }
  // nginx itself answered the ranges: each arrived there as asked.
  std::vector<int> statuses;
  for (const auto& entry : nginx.waitForAccessEntries(6)) statuses.push_back(entry.status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 206, 206, 206, 416, 404}));

  server_->unregister(Kind::kMedia, "m1");
  EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", withToken("/media/m1")}), "404");
}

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
    const std::string content = std::string("bytes of ") + row.name + std::string(3000, '\xff');
    nginx.writeFile(row.file, content);
    server_->registerFetch(row.kind, row.file, UrlRequest(*Url::parse(nginx.httpUrl(std::string("/") + row.escaped))),
                           row.knownType);
    const char* route = row.kind == Kind::kDownload ? "/download/" : row.kind == Kind::kMedia ? "/media/" : "/doc/";
    const std::string body = scratch_.path() + "/body";
    const std::string out = curl({"-D", "-", "-o", body, withToken(route + std::string(row.escaped))});
    EXPECT_NE(out.find(" 200"), std::string::npos) << out;
    EXPECT_NE(out.find(row.header), std::string::npos) << out;
    EXPECT_EQ(out.find("Content-Type:"), out.rfind("Content-Type:")) << "one type only\n" << out;
    EXPECT_TRUE(testsupport::readFile(body) == content);
  }
}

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

}  // namespace
}  // namespace platform::renderer
