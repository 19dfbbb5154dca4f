// One run of two agents in a NAT lab (support/nat_lab.h), shared by the lab's
// tests and its benchmark: the servers of the public namespace (stund,
// coturn over UDP and TCP, our relay), the peer that a lab program becomes
// when started with NAT_LAB_PEER set, starting the two peers in their side
// namespaces, and reading what each reported.
//
// A peer gathers, writes its candidate text and credentials into the run's
// folder, applies the other side's once they appear and reports on standard
// output, one line an event, times in ms since it applied the other's text:
//   STATE <state> <ms>          component state (polled every 10 ms)
//   SELECTED <relayed> <ms>     a new selected pair; relayed 1 when either
//                               end is a relayed candidate
//   PAIR <local> <remote>       the selected pair's addresses (for logs)
//   RECV <data>                 an application datagram
// Once READY it sends a datagram every 50 ms until the folder holds "stop".
#ifndef TESTS_SUPPORT_NAT_LAB_CELL_H_
#define TESTS_SUPPORT_NAT_LAB_CELL_H_

#include <string>
#include <vector>

#include "tarnwick/agent.h"
#include "support/nat_lab.h"
#include "support/peer_process.h"

namespace testsupport {

// How the agents may relay: "none", "turnudp", "turntcp" (coturn, RFC 5766)
// or "ours" (the Google-mode relay of testbed/relay).
struct LabRun {
  NatKind a = NatKind::kNone, b = NatKind::kNone;
  TarnCompatibility compatibility = TARN_COMPATIBILITY_GOOGLE;
  std::string relay = "none";
  bool prune = false;  // a nomination cancels the pairs still in progress
};

std::string labRunName(const LabRun& run);

// Whether a side of this kind reaches the relay at all.
bool labRelayReachable(NatKind kind, const std::string& relay);
// Whether the lab's routers let a direct path exist (the first side
// controlling; a symmetric side reaches an open one through a
// peer-reflexive candidate).
bool labDirectPathExists(NatKind a, NatKind b);

// stund, coturn and our relay in a lab's public namespace, stopped with the
// object. start() returns once all of them listen.
class LabServers {
 public:
  bool start(const NatLab& lab);

 private:
  bool waitListening(const NatLab& lab);

  TempDir dir_;
  PeerProcess stund_, coturn_, relay_;
};

// The body of the peer program (environment NAT_LAB_*); its exit status.
int runLabPeer();

// Starts side 0 (controlling) and side 1 of run in their namespaces as
// program (a lab program's own path), exchanging through folder.
bool startLabPeers(const NatLab& lab, const LabRun& run, const std::string& program,
                   const std::string& folder, PeerProcess peers[2]);

// What one peer reported so far.
struct LabReport {
  std::vector<unsigned> states;
  long long firstSelectedMs = -1;
  long long readyMs = -1;
  bool lastRelayed = false;
  size_t received = 0;

  unsigned lastState() const { return states.empty() ? 0u : states.back(); }
  bool readyWithData() const {
    return lastState() == TARN_COMPONENT_STATE_READY && received >= 3;
  }
};

LabReport parseLabReport(const std::string& log);

// Tells running peers to stop.
void stopLabPeers(const std::string& folder);

// The environment variable name (the lab's NAT_LAB_* settings), or fallback.
std::string labEnv(const char* name, const char* fallback = "");

// This program's own path ("" when it cannot be read).
std::string selfPath();

}  // namespace testsupport

#endif  // TESTS_SUPPORT_NAT_LAB_CELL_H_
