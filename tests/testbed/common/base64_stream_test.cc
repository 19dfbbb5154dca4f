// The POST body decoder of RTSP over HTTP: separately padded messages one
// after another, pieces that end anywhere, line ends between characters,
// and the inputs that break the stream.
#include "base64_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace testbed {
namespace {

// Two tests drive one decoder object through successive decode calls that append to the same
// output string. The first runs a table of texts, each split in two at every position with a fresh
// stream per split, so a group's state has to survive between calls. The second follows a single
// stream through a wait, a completed group and a failure.
struct Case {
  const char* name;
  std::string text;
  bool valid;
  std::string bytes;  // when valid
};

TEST(Base64StreamTest, DecodesTheSameWhereverThePiecesEnd) {
  const std::vector<Case> cases = {
      {"one group", "TWFu", true, "Man"},
      {"padded messages one after another", "TQ==TWE=TWFuTWE=", true, "MMaManMa"},
      {"all 256 byte values", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7"
                              "PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3"
                              "eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKz"
                              "tLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v"
                              "8PHy8/T19vf4+fr7/P3+/w==",
       true, ""},
      {"line ends and blanks between characters", "TW\r\nF u\tTQ\n==", true, "ManM"},
      {"a character outside base64", "TW!u", false, ""},
      {"padding in a group's first place", "=WFu", false, ""},
      {"padding in a group's second place", "T=Fu", false, ""},
      {"a character after padding in a group", "TQ=u", false, ""},
  };
  std::string all;
  for (int b = 0; b < 256; b++) all += static_cast<char>(b);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A valid case with empty bytes stands for all 256 byte values, built above in order.
    const std::string expected = c.bytes.empty() && c.valid ? all : c.bytes;
    // Both ends are included, so either piece may be empty; cut 2 of "TWFu" gives "TW", then "Fu".
    for (size_t cut = 0; cut <= c.text.size(); cut++) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      Base64Stream stream;
      std::string out;
      const bool first = stream.decode(c.text.data(), cut, &out);
      const bool second = stream.decode(c.text.data() + cut, c.text.size() - cut, &out);
      // A bad character may fall in either piece, so one failing call is enough.
      EXPECT_EQ(first && second, c.valid);
      if (c.valid) {
        EXPECT_EQ(out, expected);
        EXPECT_EQ(stream.held(), 0u);
      }
    }
  }
}

TEST(Base64StreamTest, AnUnfinishedGroupWaitsAndABrokenStreamStaysBroken) {
  Base64Stream stream;
  std::string out;
  // "TWFu" comes out as "Man" at once, while "TW" waits as 2 held characters.
  ASSERT_TRUE(stream.decode("TWFuTW", 6, &out));
  EXPECT_EQ(out, "Man");
  EXPECT_EQ(stream.held(), 2u);
  ASSERT_TRUE(stream.decode("E=", 2, &out));
  EXPECT_EQ(out, "ManMa");
  // The "TW" before the bad character must not reach the output either.
  EXPECT_FALSE(stream.decode("TW*u", 4, &out));
  EXPECT_FALSE(stream.decode("TWFu", 4, &out));
  EXPECT_EQ(out, "ManMa");
}

}  // namespace
}  // namespace testbed
