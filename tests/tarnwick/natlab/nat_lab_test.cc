// Two of our agents, one process each, behind Linux NATs in a lab of
// network namespaces (support/nat_lab.h), with stund, coturn (UDP and TCP)
// and our relay in the public namespace. Google mode relays through our
// relay, RFC 5245 through coturn. Every pair of NAT kinds runs in every relay
// set-up, each cell a test of its own (about 10 s for READY, 20 s for a
// failure, nearly all of it waiting); make test-nat repeats each cell
// NAT_LAB_RUNS times.
//
// This program is also the lab's peer: started with NAT_LAB_PEER set, it
// drives one agent (support/nat_lab_cell.h) instead of running tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/nat_lab.h"
#include "support/nat_lab_cell.h"
#include "support/peer_process.h"
#include "tarnwick/mainloop/loop_thread.h"

namespace {

using testsupport::LabReport;
using testsupport::LabRun;
using testsupport::NatKind;
using testsupport::NatLab;
using testsupport::PeerProcess;

using Cell = LabRun;

// READY is expected where a relay both sides reach exists, or a direct path.
bool expect_ready(const Cell& c) {
  return (testsupport::labRelayReachable(c.a, c.relay) &&
          testsupport::labRelayReachable(c.b, c.relay)) ||
         testsupport::labDirectPathExists(c.a, c.b);
}

// Runs one cell in a lab of its own and checks the outcome with test
// assertions.
void run_cell(const Cell& cell) {
  SCOPED_TRACE(testsupport::labRunName(cell));
  NatLab lab(cell.a, cell.b);
  ASSERT_TRUE(lab.ok()) << lab.error();
  testsupport::LabServers servers;
  ASSERT_TRUE(servers.start(lab));
  testsupport::TempDir dir;
  const std::string self = testsupport::selfPath();
  ASSERT_FALSE(self.empty());
  PeerProcess peers[2];
  ASSERT_TRUE(testsupport::startLabPeers(lab, cell, self, dir.path(), peers));
  bool ready = expect_ready(cell);
  auto outcome = [&](int side) {
    LabReport r = testsupport::parseLabReport(peers[side].log());
    if (ready) return r.readyWithData();
    return r.lastState() == TARN_COMPONENT_STATE_FAILED;
  };
  // Bounds: gathering, checks (about 9 s), the controlled side's wait for a
  // nomination (as long again), slack for a loaded machine and sanitizers.
  bool done = looptest::waitFor([&] { return outcome(0) && outcome(1); },
                                std::chrono::seconds(90));
  EXPECT_TRUE(done) << "expected " << (ready ? "READY" : "FAILED") << "\n--- a:\n"
                    << peers[0].log() << "\n--- b:\n" << peers[1].log();
  if (ready && done) {
    // READY follows the first selected pair after the short grace for better
    // pairs (plus slack for a loaded machine and sanitizers), not after
    // those pairs' retransmissions (4 to 9 s).
    const long long kReadyAfterSelectionMs = 3000;
    for (int side = 0; side < 2; side++) {
      LabReport r = testsupport::parseLabReport(peers[side].log());
      EXPECT_LE(r.readyMs - r.firstSelectedMs, kReadyAfterSelectionMs)
          << "side " << side << "\n" << peers[side].log();
    }
  }
  if (!ready && done) {
    // A failed attempt stays failed on both ends: nothing turns it around.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(outcome(0) && outcome(1)) << peers[0].log() << peers[1].log();
  }
  testsupport::stopLabPeers(dir.path());
}

// ---- the tests ---------------------------------------------------------------------

class NatLabTest : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    if (!NatLab::available()) GTEST_SKIP() << "the NAT lab needs root, ip and iptables";
  }
};

TEST_P(NatLabTest, BothEndsAgreeOnTheOutcome) {
  int runs = std::max(1, atoi(testsupport::labEnv("NAT_LAB_RUNS", "1").c_str()));
  for (int run = 0; run < runs; run++) {
    SCOPED_TRACE(run);
    run_cell(GetParam());
  }
}

std::vector<Cell> full_matrix() {
  std::vector<Cell> cells;
  const NatKind kinds[] = {NatKind::kNone, NatKind::kEim, NatKind::kSym, NatKind::kUdpBlock};
  const std::pair<TarnCompatibility, const char*> setups[] = {
      {TARN_COMPATIBILITY_RFC5245, "none"},
      {TARN_COMPATIBILITY_RFC5245, "turnudp"},
      {TARN_COMPATIBILITY_RFC5245, "turntcp"},
      {TARN_COMPATIBILITY_GOOGLE, "none"},
      {TARN_COMPATIBILITY_GOOGLE, "ours"}};
  for (const auto& setup : setups)
    for (NatKind a : kinds)
      for (NatKind b : kinds) cells.push_back({a, b, setup.first, setup.second, false});
  return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, NatLabTest, ::testing::ValuesIn(full_matrix()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                           return testsupport::labRunName(info.param);
                         });

}  // namespace

int main(int argc, char** argv) {
  if (getenv("NAT_LAB_PEER") != nullptr) return testsupport::runLabPeer();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
