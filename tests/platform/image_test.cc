/*
 * Checks that a picture's size can be read from its first bytes, and that pictures are found by
 * name in a folder. Small builders assemble PNG and JPEG headers byte by byte, so a test can break
 * one field and leave the rest intact. The header tests pass these bytes straight to the reader;
 * the last test writes them to files, loads them through Image::named, and follows the log and the
 * alpha value as well.
 */
#include "platform/Image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/Log.h"
#include "sandbox_fixture.h"

namespace platform {
namespace {

// High byte first, whatever the machine's own order: 480 is 0x01E0 and gives the bytes 01 E0. Bits
// above the lowest sixteen fall away in the casts.
std::string be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// The length and type can be falsified, while the data stays thirteen bytes long. "CRC!" merely
// fills the checksum's four bytes, so these tests need a reader that does not verify it.
std::string png(uint32_t width, uint32_t height, uint32_t ihdrLength = 13, const char* type = "IHDR") {
  std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(ihdrLength) + type + ihdr + "CRC!" + "IDAT-and-more";
}

// The explicit 14 keeps the zero bytes, at which a plain literal would end. A JPEG segment length
// counts its own two bytes, hence 16 for 14 bytes of data.
const std::string kApp0 = std::string("\xFF\xE0", 2) + be16(16) + std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14);
const std::string kDht = std::string("\xFF\xC4", 2) + be16(5) + std::string("\0\0\0", 3);

// Height goes before width, as in the format itself. The length 17 is 2 for itself, 1 + 2 + 2 for
// precision and size, and 10 for the components; with the two marker bytes the segment takes 19.
std::string sof(uint32_t height, uint32_t width, char marker = '\xC0') {
  return std::string("\xFF", 1) + marker + be16(17) + "\x08" + be16(height) + be16(width) +
         std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
}

std::string jpeg(const std::string& segments) {
  return std::string("\xFF\xD8", 2) + segments + std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
}

// An exactly sized heap copy, so a read past the end is caught by ASan.
std::optional<ImageHeader> read(const std::string& bytes) {
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  return readImageHeader(exact.data(), exact.size());
}

TEST(ImageHeaderTest, SizeFromPngAndJpegHeaders) {
  // In the last row substr(1) drops the 0xFF that sof begins with, since the three in front
  // already supply it.
  const struct {
    std::string bytes;
    ImageFormat format;
    uint32_t width, height;
  } cases[] = {
      {png(320, 480), ImageFormat::kPng, 320, 480},
      {png(0x7FFFFFFF, 1), ImageFormat::kPng, 0x7FFFFFFF, 1},
      {jpeg(kApp0 + kDht + sof(480, 640)), ImageFormat::kJpeg, 640, 480},
      {jpeg(sof(1024, 768, '\xC2')), ImageFormat::kJpeg, 768, 1024},               // progressive
      {jpeg(std::string("\xFF\xFF\xFF", 3) + sof(2, 3).substr(1)), ImageFormat::kJpeg, 3, 2},  // fill bytes
  };
  for (const auto& c : cases) {
    const auto header = read(c.bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->format, c.format);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
}

TEST(ImageHeaderTest, TruncatedHeadersGiveNoSize) {
  const std::string p = png(10, 20);
  for (std::size_t n = 0; n < p.size(); ++n) {
    // The size is complete after 24 bytes, but the reader waits for the whole chunk: 8 signature +
    // 4 length + 4 type + 13 data + 4 checksum = 33.
    EXPECT_EQ(read(p.substr(0, n)).has_value(), n >= 33) << n;
  }
  const std::string j = jpeg(kApp0 + kDht + sof(480, 640));
  // 2 + 18 + 7 + 19 = 46: the frame header must be there to its last byte, though height and width
  // stand earlier in it.
  const std::size_t sofEnd = 2 + kApp0.size() + kDht.size() + 19;
  for (std::size_t n = 0; n < j.size(); ++n) {
    EXPECT_EQ(read(j.substr(0, n)).has_value(), n >= sofEnd) << n;
  }
}

TEST(ImageHeaderTest, HostileHeadersGiveNoSize) {
  const std::string soi("\xFF\xD8", 2);
  // 0x80000000 is one more than the largest width accepted above. The frame header of length 7
  // does hold a height and a width, but ends before the component count, and that is enough to
  // refuse it.
  const std::string cases[] = {
      png(0, 5),
      png(5, 0),
      png(0x80000000u, 1),
      png(1, 1, 14),
      png(1, 1, 13, "IHDX"),
      soi + std::string("\xFF\xE0", 2) + be16(0) + sof(1, 1),                   // length below its own bytes
      soi + std::string("\xFF\xE0", 2) + be16(1) + sof(1, 1),
      soi + std::string("\xFF\xE0", 2) + be16(0xFFFF) + sof(1, 1),              // beyond the bytes
      soi + std::string("\xFF\xC0", 2) + be16(7) + "\x08" + be16(1) + be16(1),  // frame header too short
      soi + std::string(1000, '\xFF'),
      soi + "\x00\x00",
      jpeg(sof(0, 5)),
      jpeg(sof(5, 0)),
      jpeg(""),                           // scan before any frame header
      soi + std::string("\xFF\xD9", 2),   // end before any frame header
      std::string("GIF89a\x01\x00\x01\x00", 10),
      "",
  };
  for (const auto& bytes : cases) {
    EXPECT_FALSE(read(bytes)) << testing::PrintToString(bytes);
  }
  // A null pointer is refused even when the length claims ten bytes.
  EXPECT_FALSE(readImageHeader(nullptr, 10));
}

using ImageTest = SandboxTest;

TEST_F(ImageTest, NamedReadsTheAssetsFolderAndAlphaIsRecorded) {
  const std::string assets = box().root() + "/assets";
  ASSERT_TRUE(FileManager::makeDirectory(assets));
  std::ofstream(assets + "/blue_chevron.png", std::ios::binary) << png(12, 18);
  std::ofstream(assets + "/photo.jpg", std::ios::binary) << jpeg(sof(480, 640));
  std::ofstream(assets + "/broken.png", std::ios::binary) << "not an image";

  Log::Capture log;
  // Without an extension the name finds the .png file; "photo.jpg" below is taken as it stands.
  const auto chevron = Image::named(assets, "blue_chevron");
  ASSERT_TRUE(chevron);
  EXPECT_EQ(chevron->width(), 12u);
  EXPECT_EQ(chevron->height(), 18u);
  EXPECT_EQ(chevron->bytes(), png(12, 18));
  EXPECT_EQ(chevron->alpha(), 1.0f);
  const auto photo = Image::named(assets, "photo.jpg");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->format(), ImageFormat::kJpeg);
  EXPECT_FALSE(Image::named(assets, "broken.png"));
  EXPECT_FALSE(Image::named(assets, "missing.png"));
  // This path leads to a file that exists, so the refusal comes from the name itself. It adds no
  // line to the log compared below.
  EXPECT_FALSE(Image::named(assets, "../assets/photo.jpg"));
  // The pictures asked for in vain are told by name; those found are not.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Image: no picture \"broken.png\" in " + assets,
                                                   "Image: no picture \"missing.png\" in " + assets}));

  const Image faded = chevron->withAlpha(0.5f);
  EXPECT_EQ(faded.alpha(), 0.5f);
  // Alpha multiplies instead of replacing: 0.5 * 0.5 = 0.25. The results below are held between 0
  // and 1.
  EXPECT_EQ(faded.withAlpha(0.5f).alpha(), 0.25f);
  EXPECT_EQ(faded.width(), 12u);
  EXPECT_EQ(chevron->withAlpha(3.0f).alpha(), 1.0f);
  EXPECT_EQ(chevron->withAlpha(-1.0f).alpha(), 0.0f);
}

}  // namespace
}  // namespace platform
