// The writer's memory for queued copies: each copy keeps its own bytes
// whatever happens to the caller's buffer or to the memory afterwards, and
// blocks whose copies are all released are handed out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "nas/cache/StoreMemory.h"

namespace {

std::vector<uint8_t> bytesOf(int64_t length, uint8_t seed) {
  std::vector<uint8_t> out(static_cast<size_t>(length));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return out;
}

struct Case {
  const char* name;
  std::vector<int64_t> lengths;  // copied in this order from one memory
};

class StoreMemoryCopies : public testing::TestWithParam<Case> {};

TEST_P(StoreMemoryCopies, KeepTheirBytesAfterTheSourceAndTheMemoryAreGone) {
  std::vector<std::vector<uint8_t>> expected;
  std::vector<StoreMemory::Copy> copies;
  {
    StoreMemory memory;
    uint8_t seed = 1;
    for (int64_t length : GetParam().lengths) {
      auto source = bytesOf(std::max<int64_t>(length, 0), seed++);
      copies.push_back(memory.copy(source.data(), length));
      expected.push_back(source);
      std::fill(source.begin(), source.end(), 0xEE);  // the caller reuses its buffer
    }
  }
  for (size_t i = 0; i < copies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(copies[i].size(), static_cast<int64_t>(expected[i].size()));
    if (expected[i].empty()) continue;
    EXPECT_EQ(0, std::memcmp(copies[i].data(), expected[i].data(), expected[i].size()));
  }
}

const int64_t kBlock = StoreMemory::kBlockSize;

INSTANTIATE_TEST_SUITE_P(
    Lengths, StoreMemoryCopies,
    testing::Values(Case{"Empty", {0, -5, 1}}, Case{"Appends64K", std::vector<int64_t>(70, 64 << 10)},
                    Case{"ExactBlocks", {kBlock, kBlock, 1}},
                    Case{"StraddleTheBlockEnd", {kBlock - 3, 5, kBlock - 1, 2}},
                    Case{"LargerThanABlock", {100, kBlock + 1, 3 * kBlock + 17, 100}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(StoreMemory, ReusesABlockOnceAllItsCopiesAreReleased) {
  StoreMemory memory;
  auto source = bytesOf(kBlock / 2 + 1, 3);
  const int64_t half = static_cast<int64_t>(source.size());
  auto first = memory.copy(source.data(), half);
  auto second = memory.copy(source.data(), half);  // does not fit: a second block
  const uint8_t* firstBlock = first.data();
  EXPECT_EQ(0u, memory.keptBlocks());
  first = StoreMemory::Copy();
  EXPECT_EQ(1u, memory.keptBlocks());
  auto third = memory.copy(source.data(), half);  // does not fit beside second
  EXPECT_EQ(firstBlock, third.data());
  EXPECT_EQ(0u, memory.keptBlocks());
  EXPECT_EQ(0, std::memcmp(third.data(), source.data(), source.size()));
}

TEST(StoreMemory, KeepsAtMostItsLimitOfFreeBlocks) {
  StoreMemory memory;
  auto source = bytesOf(kBlock, 9);
  std::vector<StoreMemory::Copy> copies;
  for (size_t i = 0; i < StoreMemory::kKeptBlocks + 4; ++i) copies.push_back(memory.copy(source.data(), kBlock));
  copies.clear();
  EXPECT_EQ(StoreMemory::kKeptBlocks, memory.keptBlocks());
}

}  // namespace
