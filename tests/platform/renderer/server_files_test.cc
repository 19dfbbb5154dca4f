// The page's own files come from the program itself and the fonts from the
// installed Liberation Sans files; nothing else on disk is reachable.
#include <string>
#include <utility>
#include <vector>

#include "platform/renderer/server_fixture.h"
#include "support/tree_paths.h"

namespace platform::renderer {
namespace {

TEST_F(RendererServerTest, ServesThePageItsFilesAndTheFontsOnly) {
  const std::string page = std::string(testsupport::sourceDir()) + "/platform/renderer/page/";
  const std::string fonts = "/usr/share/fonts/truetype/liberation2/";
  struct Case {
    const char* name;
    const char* path;
    int status;
    std::string file;  // what the body must equal; "" when refused
    const char* type;
  };
  const Case cases[] = {
      {"the page", "/", 200, page + "index.html", "text/html; charset=utf-8"},
      {"the page by name", "/page/index.html", 200, page + "index.html", "text/html; charset=utf-8"},
      {"regular font", "/fonts/LiberationSans-Regular.ttf", 200, fonts + "LiberationSans-Regular.ttf", "font/ttf"},
      {"bold font", "/fonts/LiberationSans-Bold.ttf", 200, fonts + "LiberationSans-Bold.ttf", "font/ttf"},
      {"another font", "/fonts/LiberationSerif-Regular.ttf", 404, "", nullptr},
      {"climbing out of the fonts", "/fonts/..%2F..%2F..%2F..%2Fetc%2Fpasswd", 404, "", nullptr},
      {"climbing out of the page", "/page/..%2FRendererServer.h", 404, "", nullptr},
      {"no such page file", "/page/none.js", 404, "", nullptr},
      {"no such route", "/etc/passwd", 404, "", nullptr},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string body = scratch_.path() + "/body";
    const std::string out =
        curl({"--path-as-is", "-D", "-", "-o", body, "-w", "status=%{http_code}\n", withToken(row.path)});
    EXPECT_NE(out.find("status=" + std::to_string(row.status) + "\n"), std::string::npos) << out;
    if (row.status != 200) continue;
    EXPECT_NE(out.find(std::string("Content-Type: ") + row.type + "\r\n"), std::string::npos) << out;
    std::string expected = testsupport::readFile(row.file);
    EXPECT_FALSE(expected.empty());
    // The page links its own files with the run's token in place of a mark,
    // and learns the resource origin and its token, and the upload cap, the
    // same way.
    const std::pair<std::string, std::string> marks[] = {
        {"@TOKEN@", server_->token()},
        {"@RESOURCES@", "http://127.0.0.1:" + std::to_string(server_->resourcePort())},
        {"@RESOURCE_TOKEN@", server_->resourceToken()},
        {"@UPLOAD_CAP@", std::to_string(kMaxBody)}};
    for (const auto& [mark, value] : marks) {
      for (std::size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at)) {
        expected.replace(at, mark.size(), value);
      }
    }
    EXPECT_TRUE(testsupport::readFile(body) == expected);
  }
}

}  // namespace
}  // namespace platform::renderer
