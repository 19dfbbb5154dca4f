/*
 * Feeds byte runs to a splitter that cuts a stream into messages at NUL bytes, carrying an
 * unfinished message from one read to the next. Finished messages are appended to the caller's
 * vector, and a message over the limit fails the stream for good.
 */
#include "platform/testing/NulFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::string_literals;

TEST(NulFramesTest, WholeMessagesWhateverTheReadSizes) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> messages;
    // Bytes held for a message without its terminator yet: "d\0e" ends one message and leaves 1,
    // while "abc" and "def" leave 6.
    std::size_t pendingAfter;
  };
  const Case cases[] = {
      {"one message in one read", {"{\"id\":1}\0"s}, {"{\"id\":1}"}, 0},
      {"two in one read", {"a\0bc\0"s}, {"a", "bc"}, 0},
      {"split across reads", {"ab", "c", "d\0e"s}, {"abcd"}, 1},
      {"terminator alone", {"abc", "\0"s}, {"abc"}, 0},
      {"empty messages skipped", {"\0\0x\0\0"s}, {"x"}, 0},
      {"nothing finished", {"abc", "def"}, {}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NulFrames frames;
    std::vector<std::string> messages;
    for (const auto& r : c.reads) ASSERT_TRUE(frames.feed(r.data(), r.size(), &messages));
    EXPECT_EQ(c.messages, messages);
    EXPECT_EQ(c.pendingAfter, frames.pending());
  }
}

TEST(NulFramesTest, OversizeMessageFailsTheStreamInsteadOfCuttingIt) {
  // The limit counts the message without its terminator, so "abcd" just fits.
  NulFrames frames(4);
  std::vector<std::string> messages;
  const std::string fits = "abcd\0"s;
  ASSERT_TRUE(frames.feed(fits.data(), fits.size(), &messages));
  EXPECT_EQ(std::vector<std::string>{"abcd"}, messages);
  const std::string tooLong = "abc", more = "de\0f\0"s;
  ASSERT_TRUE(frames.feed(tooLong.data(), tooLong.size(), &messages));
  // "abc" was held and "de" makes it 5 bytes, over the limit of 4. The complete "f" behind it is
  // not delivered either, as the final count of 1 shows.
  EXPECT_FALSE(frames.feed(more.data(), more.size(), &messages));
  EXPECT_TRUE(frames.failed());
  const std::string after = "g\0"s;
  EXPECT_FALSE(frames.feed(after.data(), after.size(), &messages));
  EXPECT_EQ(1u, messages.size());
}

}  // namespace
}  // namespace platform
