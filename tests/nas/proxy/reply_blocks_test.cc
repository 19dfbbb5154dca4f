// Reply bytes through pooled blocks into real evbuffers: the output holds
// exactly the bytes appended, whatever the piece sizes and however it
// drains; blocks come back for reuse only once nothing refers to them, so a
// long stream runs on a handful of blocks; the idle list stays bounded.
#include <gtest/gtest.h>

#include <event2/buffer.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "nas/proxy/ReplyBlocks.h"
#include "support/homenet.h"

namespace {

using Buffer = std::unique_ptr<evbuffer, decltype(&evbuffer_free)>;

Buffer newBuffer() { return Buffer(evbuffer_new(), &evbuffer_free); }

using testsupport::HomeNet;  // its pattern differs at every offset, so a range out of place shows

std::string drainAll(evbuffer* output) {
  std::string bytes(evbuffer_get_length(output), '\0');
  evbuffer_remove(output, &bytes[0], bytes.size());
  return bytes;
}

constexpr std::size_t kBlock = ReplyBlocks::kBlockSize;

struct Pieces {
  const char* name;
  std::vector<std::size_t> sizes;
};

class ReplyBlocksPieces : public ::testing::TestWithParam<Pieces> {};

TEST_P(ReplyBlocksPieces, TheOutputHoldsExactlyTheBytesAppended) {
  ReplyBlocks blocks;
  Buffer output = newBuffer();
  std::string sent;
  {
    ReplyBlockWriter writer(blocks);
    for (std::size_t size : GetParam().sizes) {
      const std::string piece = HomeNet::patternBytes(sent.size(), size);
      ASSERT_TRUE(writer.append(output.get(), piece.data(), piece.size()));
      sent += piece;
    }
  }  // the writer goes first: the output's ranges keep their blocks
  ASSERT_EQ(evbuffer_get_length(output.get()), sent.size());
  EXPECT_TRUE(drainAll(output.get()) == sent);
  EXPECT_EQ(blocks.kept(), blocks.created());  // every block back on the list
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReplyBlocksPieces,
    ::testing::Values(Pieces{"one_byte", {1}}, Pieces{"a_block_exactly", {kBlock}},
                      Pieces{"one_short_then_across", {kBlock - 1, 2, kBlock}},
                      Pieces{"larger_than_several_blocks", {3 * kBlock + 5, 7}},
                      Pieces{"tls_sized_pieces", {16384, 16384, 16384, 16384, 16384, 100}},
                      Pieces{"mixed", {1, 1400, kBlock + 1, 0, 65000, 2 * kBlock}}),
    [](const ::testing::TestParamInfo<Pieces>& info) { return std::string(info.param.name); });

// A socket-like drain: the output is written in uneven steps while the
// writer keeps appending, as a connection at full speed does.
TEST(ReplyBlocksTest, ALongStreamRunsOnAFewBlocksReused) {
  ReplyBlocks blocks;
  Buffer output = newBuffer();
  ReplyBlockWriter writer(blocks);
  const std::size_t piece = 1400 * 700;  // about one wake-up of datagrams
  std::size_t sent = 0, checked = 0;
  std::string out;
  while (sent < (256u << 20)) {
    const std::string bytes = HomeNet::patternBytes(sent, piece);
    ASSERT_TRUE(writer.append(output.get(), bytes.data(), bytes.size()));
    sent += piece;
    // Written down to under a megabyte, in an odd step so ranges split.
    while (evbuffer_get_length(output.get()) > (1u << 20)) {
      out.resize(300001);
      const int got = evbuffer_remove(output.get(), &out[0], out.size());
      ASSERT_GT(got, 0);
      const std::size_t length = static_cast<std::size_t>(got);
      ASSERT_TRUE(out.compare(0, length, HomeNet::patternBytes(checked, length)) == 0) << "at " << checked;
      checked += length;
    }
  }
  // At most what the output holds (two pieces and a megabyte) plus the
  // writer's own; a fresh block per piece would be thousands.
  EXPECT_LE(blocks.created(), (2 * piece + (1u << 20)) / kBlock + 3);
  EXPECT_TRUE(drainAll(output.get()) == HomeNet::patternBytes(checked, sent - checked));
}

TEST(ReplyBlocksTest, ABlockStillReferencedIsNotHandedOutAgain) {
  ReplyBlocks blocks;
  Buffer held = newBuffer();
  const std::string first = HomeNet::patternBytes(0, 1000);
  {
    ReplyBlockWriter writer(blocks);
    ASSERT_TRUE(writer.append(held.get(), first.data(), first.size()));
  }
  EXPECT_EQ(blocks.kept(), 0u);  // the output still refers to the block
  // Another writer gets another block and overwrites nothing held.
  Buffer other = newBuffer();
  {
    ReplyBlockWriter writer(blocks);
    const std::string second(kBlock, 'x');
    ASSERT_TRUE(writer.append(other.get(), second.data(), second.size()));
  }
  EXPECT_EQ(blocks.created(), 2u);
  EXPECT_TRUE(drainAll(held.get()) == first);
  other.reset();
  EXPECT_EQ(blocks.kept(), 2u);
}

TEST(ReplyBlocksTest, TheIdleListIsBounded) {
  ReplyBlocks blocks;
  {
    Buffer output = newBuffer();
    ReplyBlockWriter writer(blocks);
    const std::string bytes(kBlock, 'b');
    for (std::size_t i = 0; i < ReplyBlocks::kKeptBlocks + 20; ++i)
      ASSERT_TRUE(writer.append(output.get(), bytes.data(), bytes.size()));
  }
  EXPECT_EQ(blocks.created(), ReplyBlocks::kKeptBlocks + 20);
  EXPECT_EQ(blocks.kept(), ReplyBlocks::kKeptBlocks);
}

TEST(ReplyBlocksTest, ARefusedRangeLeavesWhatWentBeforeAndReleasesItsBlock) {
  ReplyBlocks blocks;
  Buffer output = newBuffer();
  const std::string bytes = HomeNet::patternBytes(0, 100);
  {
    ReplyBlockWriter writer(blocks);
    ASSERT_TRUE(writer.append(output.get(), bytes.data(), bytes.size()));
    evbuffer_freeze(output.get(), 0);  // the end frozen: every add is refused
    EXPECT_FALSE(writer.append(output.get(), bytes.data(), bytes.size()));
    evbuffer_unfreeze(output.get(), 0);
  }
  EXPECT_TRUE(drainAll(output.get()) == bytes);
  EXPECT_EQ(blocks.kept(), blocks.created());
}

}  // namespace
