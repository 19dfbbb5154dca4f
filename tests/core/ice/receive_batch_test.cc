// Bytes a stream receives reach its handler once per pass of the loop, in
// the stream's order, and all of them before the stream's end is told.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/ice/hand_stack_fixture.h"

namespace {

constexpr std::size_t kSegment = 1000;

struct Case {
  const char* name;
  // The device's segments (by index) handled in each pass of the loop; the
  // FIN follows the last one, in the last pass.
  std::vector<std::vector<int>> passes;
  bool fin;
  std::vector<std::string> log;
};

// Failures name the case, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReceiveBatchTest : public HandStackTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReceiveBatchTest, EachPassHandsOverItsBytesInOrderBeforeTheEnd) {
  const Case& c = GetParam();
  auto events = std::make_shared<StreamEvents>();
  ASSERT_NO_FATAL_FAILURE(openStream(events));
  int segments = 0;
  for (const auto& pass : c.passes) {
    for (int index : pass) segments = std::max(segments, index + 1);
  }
  const std::string sent = testsupport::HomeNet::patternBytes(0, kSegment * static_cast<std::size_t>(segments));
  const std::uint32_t first = device_.isn + 1;
  for (std::size_t p = 0; p < c.passes.size(); ++p) {
    std::vector<std::string> tcp;
    for (int index : c.passes[p]) {
      const std::size_t at = kSegment * static_cast<std::size_t>(index);
      tcp.push_back(deviceData(at, sent.substr(at, kSegment)));
    }
    if (c.fin && p + 1 == c.passes.size()) {
      tcp.push_back(device_.segment(lan_, clientPort_, 0x11, first + static_cast<std::uint32_t>(sent.size()),
                                    clientNext_, "", ""));
    }
    deliver(tcp);
  }
  ASSERT_TRUE(eventually([&] { return events->log().size() >= c.log.size(); })) << events->bytes().size();
  onLoop([] { return true; });  // nothing else was posted behind
  EXPECT_EQ(events->log(), c.log);
  EXPECT_TRUE(events->bytes() == sent) << events->bytes().size() << " of " << sent.size();
}

std::vector<int> range(int from, int to) {
  std::vector<int> indices;
  for (int i = from; i < to; ++i) indices.push_back(i);
  return indices;
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, ReceiveBatchTest,
    ::testing::Values(Case{"OneBurstThenFin", {range(0, 40)}, true, {"data:40000", "disconnected"}},
                      Case{"ThreePassesNoFin", {range(0, 10), range(10, 20), range(20, 30)}, false,
                           {"data:10000", "data:10000", "data:10000"}},
                      Case{"ReversedBurst", {{4, 3, 2, 1, 0}}, false, {"data:5000"}},
                      Case{"GapFilledInTheLastPass", {{0, 2, 3}, {1}}, true, {"data:1000", "data:3000", "disconnected"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
