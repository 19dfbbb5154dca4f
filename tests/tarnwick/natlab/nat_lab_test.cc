// Two of our agents, one process each, behind Linux NATs in a lab of
// network namespaces (support/nat_lab.h), with stund, coturn (UDP and TCP)
// and our relay in the public namespace. Google mode relays through our
// relay, RFC 5245 through coturn. CI runs a table of cells that covers each
// behaviour once; NAT_LAB_MATRIX=full (make test-nat) runs every pair of NAT
// kinds in every relay set-up, NAT_LAB_RUNS times each.
//
// This program is also the lab's peer: started with NAT_LAB_PEER set, it
// drives one agent (see run_peer) instead of running tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ice_peer.h"
#include "util/gmem.h"
#include "support/nat_lab.h"
#include "support/peer_process.h"
#include "tarnwick/mainloop/loop_thread.h"

namespace {

using testsupport::NatKind;
using testsupport::NatLab;
using testsupport::PeerProcess;

const int kStunPort = 3478;
const int kCoturnPort = 3480;
const int kRelayPort = 3490;
const char kRelayUser[] = "alice";
const char kRelayPassword[] = "secret";

enum class Relay { kNone, kCoturnUdp, kCoturnTcp, kOurs };

const char* relay_name(Relay relay) {
  switch (relay) {
    case Relay::kNone: return "none";
    case Relay::kCoturnUdp: return "turnudp";
    case Relay::kCoturnTcp: return "turntcp";
    case Relay::kOurs: return "ours";
  }
  return "?";
}

std::string env(const char* name, const char* fallback = "") {
  const char* value = getenv(name);
  return value != nullptr ? value : fallback;
}

// ---- the peer ------------------------------------------------------------------

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void write_atomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp) << content;
  rename(tmp.c_str(), path.c_str());
}

// One agent: gathers on every interface, writes its candidate text to
// DIR/NAME.text, applies DIR/OTHER.text once it appears, reports on standard
// output ("STATE n", "SELECTED local remote", "RECV data", "SET ms") and,
// once READY, sends "dgram-NAME-i" every 100 ms until DIR/stop appears.
int run_peer() {
  const std::string name = env("NAT_LAB_PEER"), other = env("NAT_LAB_OTHER");
  const std::string dir = env("NAT_LAB_DIR"), relay = env("NAT_LAB_RELAY", "none");
  testsupport::LoopThread loop;
  testsupport::IcePeerConfig config;
  config.compatibility =
      env("NAT_LAB_COMPAT") == "google" ? TARN_COMPATIBILITY_GOOGLE : TARN_COMPATIBILITY_RFC5245;
  config.controlling = env("NAT_LAB_CONTROLLING") == "1";
  config.stun_server = NatLab::kServerIp;
  config.stun_port = kStunPort;
  config.local_addresses.clear();
  testsupport::IcePeer peer(&loop, config);
  if (relay != "none") {
    bool ok = false;
    int port = relay == "ours" ? kRelayPort : kCoturnPort;
    TarnRelayType type = relay == "turnudp" ? TARN_RELAY_TYPE_TURN_UDP : TARN_RELAY_TYPE_TURN_TCP;
    loop.run([&] {
      ok = tarn_agent_set_relay_info(peer.agent(), peer.stream(), 1, NatLab::kServerIp,
                                     static_cast<unsigned>(port), kRelayUser, kRelayPassword,
                                     type);
    });
    if (!ok) return 2;
  }
  if (!peer.gather() || !peer.wait_until([&] { return peer.gathering_done; },
                                         std::chrono::seconds(60))) {
    return 3;
  }
  // RFC 5245 texts carry no credentials: they travel beside the text.
  char* ufrag = nullptr;
  char* pwd = nullptr;
  loop.run([&] { tarn_agent_get_local_credentials(peer.agent(), peer.stream(), &ufrag, &pwd); });
  write_atomically(dir + "/" + name + ".cred", std::string(ufrag) + " " + pwd);
  g_free(ufrag);
  g_free(pwd);
  write_atomically(dir + "/" + name + ".text", peer.local_text(nullptr, 0));
  printf("TEXT %s\n", peer.local_text(nullptr, 0).c_str());
  fflush(stdout);
  std::string other_path = dir + "/" + other + ".text";
  if (!looptest::waitFor([&] { return file_exists(other_path); }, std::chrono::seconds(120)))
    return 4;
  std::istringstream cred(testsupport::readFile(dir + "/" + other + ".cred"));
  std::string other_ufrag, other_pwd;
  cred >> other_ufrag >> other_pwd;
  loop.run([&] {
    tarn_agent_set_remote_credentials(peer.agent(), peer.stream(), other_ufrag.c_str(),
                                      other_pwd.c_str());
  });
  auto set_at = std::chrono::steady_clock::now();
  if (peer.apply_remote_text(testsupport::readFile(other_path), nullptr) <= 0) return 5;
  size_t states = 0, selected = 0, received = 0;
  unsigned sent = 0;
  auto ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - set_at).count();
  };
  while (!file_exists(dir + "/stop")) {
    bool ready = false;
    {
      auto guard = peer.lock();
      for (; states < peer.states.size(); states++)
        printf("STATE %u %lld\n", peer.states[states], static_cast<long long>(ms()));
      for (; selected < peer.selected_pairs.size(); selected++)
        printf("SELECTED %s %s %lld\n", peer.selected_pairs[selected].first.c_str(),
               peer.selected_pairs[selected].second.c_str(), static_cast<long long>(ms()));
      for (; received < peer.received.size(); received++)
        printf("RECV %s\n", peer.received[received].c_str());
      ready = !peer.states.empty() && peer.states.back() == TARN_COMPONENT_STATE_READY;
    }
    fflush(stdout);
    if (ready) peer.send("dgram-" + name + "-" + std::to_string(sent++));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

// ---- the lab's servers ---------------------------------------------------------

// stund, coturn and our relay in the lab's public namespace.
class LabServers {
 public:
  bool start(const NatLab& lab) {
    std::vector<std::string> stund = NatLab::inNamespace(lab.publicNamespace());
    stund.insert(stund.end(), {testsupport::findProgram("stund"), "-h", NatLab::kServerIp, "-a",
                               NatLab::kServerIp2});
    std::string conf = dir_.writeFile(
        "turnserver.conf",
        std::string("listening-ip=") + NatLab::kServerIp + "\nlistening-port=" +
            std::to_string(kCoturnPort) + "\nrelay-ip=" + NatLab::kServerIp +
            "\nmin-port=49152\nmax-port=49400\nlt-cred-mech\nuser=" + kRelayUser + ":" +
            kRelayPassword + "\nrealm=example.org\nno-tls\nno-dtls\nno-cli\nfingerprint\n"
            "log-file=stdout\nsimple-log\nverbose\npidfile=" + dir_.path() +
            "/turnserver.pid\nuserdb=" + dir_.path() + "/turndb\n");
    std::vector<std::string> coturn = NatLab::inNamespace(lab.publicNamespace());
    coturn.insert(coturn.end(), {testsupport::findProgram("turnserver"), "-c", conf});
    std::vector<std::string> relay = NatLab::inNamespace(lab.publicNamespace());
    relay.insert(relay.end(), {std::string(TESTBED_DIR) + "/testbed-relay",
                               "--port=" + std::to_string(kRelayPort),
                               std::string("--address=") + NatLab::kServerIp});
    return stund_.start(stund, dir_.path() + "/stund.log") &&
           coturn_.start(coturn, dir_.path() + "/coturn.log") &&
           relay_.start(relay, dir_.path() + "/relay.log") && wait_listening(lab);
  }

 private:
  // Until coturn and the relay accept TCP in the namespace (polled).
  bool wait_listening(const NatLab& lab) {
    std::string out = dir_.path() + "/ss";
    return looptest::waitFor(
        [&] {
          std::vector<std::string> ss = NatLab::inNamespace(lab.publicNamespace());
          ss.insert(ss.end(), {testsupport::findProgram("ss"), "-Hltun"});
          if (testsupport::runCommand(ss, out) != 0) return false;
          std::string text = testsupport::readFile(out);
          auto has = [&](const std::string& proto, int port) {
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line))
              if (line.compare(0, proto.size(), proto) == 0 &&
                  line.find(":" + std::to_string(port) + " ") != std::string::npos) {
                return true;
              }
            return false;
          };
          return has("tcp", kCoturnPort) && has("udp", kCoturnPort) && has("tcp", kRelayPort) &&
                 has("udp", kStunPort);
        },
        std::chrono::seconds(30));
  }

  testsupport::TempDir dir_;
  PeerProcess stund_, coturn_, relay_;
};

// ---- one cell ----------------------------------------------------------------------

struct Cell {
  NatKind a, b;
  TarnCompatibility compat;
  Relay relay;
};

std::string cell_name(const Cell& c) {
  return std::string(testsupport::natKindName(c.a)) + "_" + testsupport::natKindName(c.b) + "_" +
         (c.compat == TARN_COMPATIBILITY_GOOGLE ? "google" : "rfc") + "_" + relay_name(c.relay);
}

bool relay_reachable(NatKind kind, Relay relay) {
  return relay == Relay::kOurs || relay == Relay::kCoturnTcp ||
         (relay == Relay::kCoturnUdp && kind != NatKind::kUdpBlock);
}

// READY is expected where a relay both sides reach exists, or a direct path.
bool expect_ready(const Cell& c) {
  if (relay_reachable(c.a, c.relay) && relay_reachable(c.b, c.relay)) return true;
  auto open = [](NatKind k) { return k == NatKind::kNone; };
  auto eim = [](NatKind k) { return k == NatKind::kEim; };
  if (c.a == NatKind::kUdpBlock || c.b == NatKind::kUdpBlock) return false;
  return open(c.a) || open(c.b) || (eim(c.a) && eim(c.b));
}

struct PeerReport {
  std::vector<unsigned> states;
  long long first_selected_ms = -1;
  long long ready_ms = -1;
  bool selected_relayed = false;
  size_t received = 0;
};

PeerReport parse_report(const std::string& log) {
  PeerReport r;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "STATE") {
      unsigned state;
      long long at;
      words >> state >> at;
      r.states.push_back(state);
      if (state == TARN_COMPONENT_STATE_READY && r.ready_ms < 0) r.ready_ms = at;
    } else if (word == "SELECTED") {
      std::string local, remote;
      long long at;
      words >> local >> remote >> at;
      if (r.first_selected_ms < 0) r.first_selected_ms = at;
    } else if (word == "RECV") {
      r.received++;
    }
  }
  return r;
}

unsigned last_state(const PeerReport& r) {
  return r.states.empty() ? 0u : r.states.back();
}

// Runs one cell in a lab of its own and checks the outcome with test
// assertions. The report of each side goes to *reports when given.
void run_cell(const Cell& cell, std::vector<PeerReport>* reports = nullptr) {
  SCOPED_TRACE(cell_name(cell));
  NatLab lab(cell.a, cell.b);
  ASSERT_TRUE(lab.ok()) << lab.error();
  LabServers servers;
  ASSERT_TRUE(servers.start(lab));
  testsupport::TempDir dir;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  PeerProcess peers[2];
  const char* names[2] = {"a", "b"};
  for (int side = 0; side < 2; side++) {
    std::vector<std::string> argv = NatLab::inNamespace(lab.sideNamespace(side));
    argv.insert(argv.end(),
                {testsupport::findProgram("env"), std::string("NAT_LAB_PEER=") + names[side],
                 std::string("NAT_LAB_OTHER=") + names[1 - side], "NAT_LAB_DIR=" + dir.path(),
                 std::string("NAT_LAB_COMPAT=") +
                     (cell.compat == TARN_COMPATIBILITY_GOOGLE ? "google" : "rfc"),
                 std::string("NAT_LAB_CONTROLLING=") + (side == 0 ? "1" : "0"),
                 std::string("NAT_LAB_RELAY=") + relay_name(cell.relay), self});
    ASSERT_TRUE(peers[side].start(argv, dir.path() + "/" + names[side] + ".log"));
  }
  bool ready = expect_ready(cell);
  auto outcome = [&](int side) {
    PeerReport r = parse_report(peers[side].log());
    if (ready) return last_state(r) == TARN_COMPONENT_STATE_READY && r.received >= 3;
    return last_state(r) == TARN_COMPONENT_STATE_FAILED;
  };
  // Bounds: gathering, checks (about 9 s), the controlled side's wait for a
  // nomination (as long again), slack for a loaded machine and sanitizers.
  bool done = looptest::waitFor([&] { return outcome(0) && outcome(1); },
                                std::chrono::seconds(90));
  EXPECT_TRUE(done) << "expected " << (ready ? "READY" : "FAILED") << "\n--- a:\n"
                    << peers[0].log() << "\n--- b:\n" << peers[1].log();
  if (!ready && done) {
    // A failed attempt stays failed on both ends: nothing turns it around.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(outcome(0) && outcome(1)) << peers[0].log() << peers[1].log();
  }
  write_atomically(dir.path() + "/stop", "");
  if (reports != nullptr) {
    for (int side = 0; side < 2; side++) reports->push_back(parse_report(peers[side].log()));
  }
}

// ---- the tests ---------------------------------------------------------------------

class NatLabTest : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    if (!NatLab::available()) GTEST_SKIP() << "the NAT lab needs root, ip and iptables";
  }
};

TEST_P(NatLabTest, BothEndsAgreeOnTheOutcome) {
  int runs = std::max(1, atoi(env("NAT_LAB_RUNS", "1").c_str()));
  for (int run = 0; run < runs; run++) {
    SCOPED_TRACE(run);
    run_cell(GetParam());
  }
}

// CI's share: every behaviour once.
const Cell kCiCells[] = {
    // Relay fallback where no direct path exists.
    {NatKind::kEim, NatKind::kSym, TARN_COMPATIBILITY_GOOGLE, Relay::kOurs},
    {NatKind::kSym, NatKind::kSym, TARN_COMPATIBILITY_GOOGLE, Relay::kOurs},
    {NatKind::kUdpBlock, NatKind::kEim, TARN_COMPATIBILITY_GOOGLE, Relay::kOurs},
    {NatKind::kSym, NatKind::kEim, TARN_COMPATIBILITY_RFC5245, Relay::kCoturnUdp},
    {NatKind::kSym, NatKind::kUdpBlock, TARN_COMPATIBILITY_RFC5245, Relay::kCoturnTcp},
    // Direct paths, one through a peer-reflexive candidate.
    {NatKind::kEim, NatKind::kEim, TARN_COMPATIBILITY_GOOGLE, Relay::kNone},
    {NatKind::kNone, NatKind::kSym, TARN_COMPATIBILITY_RFC5245, Relay::kNone},
    // No path: both ends fail.
    {NatKind::kSym, NatKind::kSym, TARN_COMPATIBILITY_GOOGLE, Relay::kNone},
};

std::vector<Cell> full_matrix() {
  std::vector<Cell> cells;
  const NatKind kinds[] = {NatKind::kNone, NatKind::kEim, NatKind::kSym, NatKind::kUdpBlock};
  const std::pair<TarnCompatibility, Relay> setups[] = {
      {TARN_COMPATIBILITY_RFC5245, Relay::kNone},
      {TARN_COMPATIBILITY_RFC5245, Relay::kCoturnUdp},
      {TARN_COMPATIBILITY_RFC5245, Relay::kCoturnTcp},
      {TARN_COMPATIBILITY_GOOGLE, Relay::kNone},
      {TARN_COMPATIBILITY_GOOGLE, Relay::kOurs}};
  for (const auto& setup : setups)
    for (NatKind a : kinds)
      for (NatKind b : kinds) cells.push_back({a, b, setup.first, setup.second});
  return cells;
}

std::vector<Cell> cells() {
  if (env("NAT_LAB_MATRIX") == "full") return full_matrix();
  return {std::begin(kCiCells), std::end(kCiCells)};
}

INSTANTIATE_TEST_SUITE_P(Cells, NatLabTest, ::testing::ValuesIn(cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                           return cell_name(info.param);
                         });

}  // namespace

int main(int argc, char** argv) {
  if (getenv("NAT_LAB_PEER") != nullptr) return run_peer();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
