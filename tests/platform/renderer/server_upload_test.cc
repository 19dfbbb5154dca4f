// Files the page uploads are saved readable by the user alone, in the
// sandbox's tmp, under names the server makes: a name from the page never
// picks the path.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "platform/renderer/server_fixture.h"

namespace platform::renderer {
namespace {

TEST_F(RendererServerTest, UploadsAreSavedPrivatelyUnderGeneratedNames) {
  struct Case {
    const char* name;
    const char* header;  // X-File-Name as sent, percent-encoded
    const char* given;   // as the app is told
    const char* extension;
  };
  const Case cases[] = {
      {"plain", "photo.jpg", "photo.jpg", ".jpg"},
      {"climbing out", "..%2F..%2Fescape.jpg", "../../escape.jpg", ".jpg"},
      {"markup", "%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E.png", "<img src=x onerror=alert(1)>.png", ".png"},
      {"odd extension", "clip.m%2Fov", "clip.m/ov", ""},
      {"no name", "", "", ""},
  };
  std::set<std::string> paths;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string content = std::string("bytes of ") + row.name + std::string(1000, '\x01');
    std::vector<std::string> args = {"--data-binary", "@" + scratch_.writeFile("file", content),
                                     "-H", "Content-Type: image/png", "-H", "Origin: " + origin(),
                                     "-w", "\nstatus=%{http_code}"};
    if (*row.header != '\0') args.insert(args.end(), {"-H", std::string("X-File-Name: ") + row.header});
    args.push_back(withToken("/upload"));
    const std::size_t before = uploads_.size();
    const std::string out = curl(args);
    EXPECT_NE(out.find("status=201"), std::string::npos) << out;
    ASSERT_TRUE(loop_->runUntil([&] { return uploads_.size() == before + 1; }, kPatienceSeconds));
    const Upload& upload = uploads_.back();
    EXPECT_EQ(upload.name, row.given);
    EXPECT_EQ(upload.type, "image/png");
    const std::string folder = box().tmp() + "/";
    ASSERT_EQ(upload.path.compare(0, folder.size(), folder), 0) << upload.path;
    const std::string file = upload.path.substr(folder.size());
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_EQ(file.compare(0, 7, "upload-"), 0) << file;
    EXPECT_EQ(file.substr(file.size() - std::string(row.extension).size()), row.extension) << file;
    EXPECT_NE(out.find("\"file\" : \"" + file + "\""), std::string::npos) << out;
    struct stat status {};
    ASSERT_EQ(stat(upload.path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(testsupport::readFile(upload.path) == content);
    paths.insert(upload.path);
  }
  EXPECT_EQ(paths.size(), std::size(cases));
}

}  // namespace
}  // namespace platform::renderer
