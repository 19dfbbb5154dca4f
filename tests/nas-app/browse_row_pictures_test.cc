// The folder rows' pictures as the user sees them: every kind of entry
// shows a loaded picture inside the row's icon square, and the kinds with
// icons of their own can be told apart.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "browse_fixture.h"

namespace {

class BrowseRowPicturesTest : public BrowseAppTest {};

struct Row {
  const char* name;
  const char* picture;  // what the row says it shows
};

// The shown view holds a picture, laid out inside the first `square` points.
void expectShown(const platform::ImageView& view, double square) {
  EXPECT_FALSE(view.isHidden());
  ASSERT_TRUE(view.image().has_value()) << "no picture loaded";
  EXPECT_GT(view.image()->width(), 0u);
  const platform::Rect frame = view.frame();
  EXPECT_GT(frame.size.width, 0);
  EXPECT_GT(frame.size.height, 0);
  EXPECT_GE(frame.origin.x, 0);
  EXPECT_LE(frame.origin.x + frame.size.width, square);
}

TEST_F(BrowseRowPicturesTest, EveryKindOfEntryShowsAPicture) {
  startHome();
  const Row files[] = {
      {"song.mp3", "mp3.png"},   {"Voice.WAV", "wav.png"}, {"letter.doc", "doc.png"},
      {"manual.pdf", "pdf.png"}, {"talk.ppt", "ppt.png"},  {"notes.txt", "txt.png"},
      {"sums.xls", "xls.png"},   {"memo.rtf", "rtf.png"},  {"clip.mp4", "film.png"},
      {"photo.jpg", "thumbnail.png"},  // no miniature on the device
      {"data.bin", "file.png"},
  };
  for (const auto& f : files) ASSERT_TRUE(putFile(std::string("/Disk1/") + f.name, 3));
  ASSERT_TRUE(makeFolder("/Disk1/Music"));

  std::map<std::string, std::string> bytesOf;  // picture name -> its bytes
  const auto expectFolderRow = [&](const std::string& name) {
    SCOPED_TRACE(name);
    auto cell = std::dynamic_pointer_cast<DirTableViewCell>(showEntry(name));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->iconName(), "folder.png");
    expectShown(*cell->iconView(), DirTableViewCell::kIconSquare);
    if (cell->iconView()->image()) bytesOf[cell->iconName()] = cell->iconView()->image()->bytes();
  };

  launchAtRoot("iPhone");
  expectFolderRow("Disk1");  // a disk
  ASSERT_TRUE(tapEntry("Disk1")) << ui().lastFailure();
  ASSERT_TRUE(waitForFolder("")) << net_.output();
  expectFolderRow("Music");

  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    auto cell = std::dynamic_pointer_cast<FileTableViewCell>(showEntry(f.name));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->pictureName(), f.picture);
    const bool miniature = cell->pictureName() == "thumbnail.png";
    const auto& shown = miniature ? cell->thumbnailView() : cell->iconView();
    const auto& other = miniature ? cell->iconView() : cell->thumbnailView();
    EXPECT_TRUE(other->isHidden());
    expectShown(*shown, FileTableViewCell::kIconSquare);
    if (shown->image()) bytesOf[cell->pictureName()] = shown->image()->bytes();
  }

  // One picture per name, none drawn twice under two names.
  std::set<std::string> distinct;
  for (const auto& [name, bytes] : bytesOf) EXPECT_TRUE(distinct.insert(bytes).second) << name << " repeats another";
  std::set<std::string> names{"folder.png"};
  for (const auto& f : files) names.insert(f.picture);
  EXPECT_EQ(bytesOf.size(), names.size());
}

}  // namespace
