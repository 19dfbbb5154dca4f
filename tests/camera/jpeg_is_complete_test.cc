// What counts as a whole JPEG picture in a camera's reply, and what of the
// reply is kept.
#include <gtest/gtest.h>

#include <string>

#include "camera/JpegIsComplete.h"

namespace {

const std::string kSoi("\xFF\xD8", 2);
const std::string kEoi("\xFF\xD9", 2);
// A segment header and some scan bytes, FF bytes included, none a marker
// that ends the picture.
const std::string kBody("\xFF\xE0\x00\x10JFIF\x00\xFF\x00\x12\x34\xFF\xDA\x56", 16);
// An APP1 segment that holds a small picture of its own.
const std::string kThumbnailSegment = std::string("\xFF\xE1\x00\x20", 4) + kSoi + kBody + kEoi;

struct Case {
  const char* what;
  std::string data;
  ImageType type;
  bool complete;
  std::string after;  // the data once checked
};

TEST(JpegIsComplete, KeepsWholePicturesAndRejectsTheRest) {
  const std::string picture = kSoi + kBody + kEoi;
  const std::string withThumbnail = kSoi + kThumbnailSegment + kBody + kEoi;
  const std::string html = "<html><body>401 Unauthorized</body></html>\r\n";
  const Case cases[] = {
      {"a whole picture", picture, kImageJPEG, true, picture},
      {"the smallest picture", kSoi + kEoi, kImageJPEG, true, kSoi + kEoi},
      {"a trailing line end", picture + "\r\n", kImageJPEG, true, picture},
      {"a multipart trailer", picture + "\r\n--frame--\r\n", kImageJPEG, true, picture},
      {"a thumbnail in its headers", withThumbnail, kImageJPEG, true, withThumbnail},
      {"a thumbnail and a line end", withThumbnail + "\r\n", kImageJPEG, true, withThumbnail},
      {"HTML", html, kImageJPEG, false, html},
      {"an end marker without a start", kBody + kEoi + "\r\n", kImageJPEG, false, kBody + kEoi + "\r\n"},
      {"a start marker late", "\r\n" + picture, kImageJPEG, false, "\r\n" + picture},
      {"a cut-off picture", kSoi + kBody, kImageJPEG, false, kSoi + kBody},
      {"the start marker's D8 is no end", std::string("\xFF\xD8\xD9", 3), kImageJPEG, false,
       std::string("\xFF\xD8\xD9", 3)},
      {"one byte", std::string("\xFF", 1), kImageJPEG, false, std::string("\xFF", 1)},
      {"nothing", "", kImageJPEG, false, ""},
      {"PNG data", picture + "\r\n", kImagePNG, false, picture + "\r\n"},
  };
  for (const Case& c : cases) {
    std::string data = c.data;
    EXPECT_EQ(jpegIsComplete(data, c.type), c.complete) << c.what;
    EXPECT_EQ(data, c.after) << c.what;
  }
}

}  // namespace
