/*
 * Runs one cell of the NAT matrix: servers in the lab's public namespace and one peer process per
 * side, whose output is turned into a report. LabServers::start brings the servers up first, then
 * startLabPeers launches the same program twice with its settings in NAT_LAB_* environment
 * variables, which runLabPeer reads. The two peers meet only through files in a shared folder,
 * where they swap credentials and candidate texts. Each prints its events as lines until
 * stopLabPeers creates the "stop" file, and parseLabReport reads those lines back. A run needs a
 * folder of its own, since leftover files would be taken for the other side's.
 */
#include "support/nat_lab_cell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "support/coturn_server.h"
#include "support/ice_peer.h"
#include "support/tree_paths.h"
#include "tarnwick/mainloop/loop_thread.h"
#include "tarnwick/util/gmem.h"

namespace testsupport {

namespace {

// The servers share one address, so their ports must differ. kStunPort is not passed to stund: it
// has to match the port stund opens by itself, or waitListening times out.
const int kStunPort = 3478;
const int kCoturnPort = 3480;
const int kRelayPort = 3490;

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The other process polls for the final name, so it must never find a half-written file. The
// temporary stream is closed at the end of its statement, before the rename puts the complete file
// in place.
void writeAtomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp) << content;
  rename(tmp.c_str(), path.c_str());
}

// Whether either end of the component's selected pair is relayed; on the
// loop thread.
bool selectedPairRelayed(IcePeer& peer) {
  TarnSelectedPair selected;
  // The types are read only when the call succeeded, as selected is not initialised before it.
  return tarn_agent_get_selected_pair(peer.agent(), peer.stream(), 1, &selected) &&
         (selected.local_type == TARN_CANDIDATE_TYPE_RELAYED ||
          selected.remote_type == TARN_CANDIDATE_TYPE_RELAYED);
}

// "none" succeeds without touching the agent. "ours" selects testbed-relay over TCP, "turnudp"
// coturn over UDP, and other names coturn over TCP. Must run before gathering, so that relayed
// candidates are among those gathered.
bool setRelay(IcePeer& peer, const std::string& relay) {
  if (relay == "none") return true;
  bool ok = false;
  int port = relay == "ours" ? kRelayPort : kCoturnPort;
  TarnRelayType type = relay == "turnudp" ? TARN_RELAY_TYPE_TURN_UDP : TARN_RELAY_TYPE_TURN_TCP;
  // run() returns only after the lambda has finished, so ok is set before it is read.
  peer.loop()->run([&] {
    ok = tarn_agent_set_relay_info(peer.agent(), peer.stream(), 1, NatLab::kServerIp,
                                   static_cast<unsigned>(port), CoturnServer::kUser,
                                   CoturnServer::kPassword, type);
  });
  return ok;
}

// Writes this side's credentials and text, then waits for the other's and
// applies them. RFC 5245 texts carry no credentials: they travel beside.
bool exchangeTexts(IcePeer& peer, const std::string& dir, const std::string& name,
                   const std::string& other) {
  char* ufrag = nullptr;
  char* pwd = nullptr;
  peer.loop()->run(
      [&] { tarn_agent_get_local_credentials(peer.agent(), peer.stream(), &ufrag, &pwd); });
  // Credentials are written before the text: a peer that sees the other's .text file can then rely
  // on the .cred file being complete, and needs to wait for only one of them.
  writeAtomically(dir + "/" + name + ".cred", std::string(ufrag) + " " + pwd);
  g_free(ufrag);
  g_free(pwd);
  writeAtomically(dir + "/" + name + ".text", peer.local_text(nullptr, 0));
  std::string otherPath = dir + "/" + other + ".text";
  if (!looptest::waitFor([&] { return fileExists(otherPath); }, std::chrono::seconds(120)))
    return false;
  std::istringstream cred(readFile(dir + "/" + other + ".cred"));
  std::string otherUfrag, otherPwd;
  // The two values are separated by a space and read back as words, which works because ICE
  // credentials contain no whitespace.
  cred >> otherUfrag >> otherPwd;
  peer.loop()->run([&] {
    tarn_agent_set_remote_credentials(peer.agent(), peer.stream(), otherUfrag.c_str(),
                                      otherPwd.c_str());
  });
  return true;
}

}  // namespace

// For example, kEim against kSym with Google compatibility and relay "ours" gives
// "eim_sym_google_ours".
std::string labRunName(const LabRun& run) {
  return std::string(natKindName(run.a)) + "_" + natKindName(run.b) + "_" +
         (run.compatibility == TARN_COMPATIBILITY_GOOGLE ? "google" : "rfc") + "_" + run.relay;
}

// Only TURN over UDP is stopped by a router that drops UDP; the other relays are reached over TCP
// and work from every kind of NAT.
bool labRelayReachable(NatKind kind, const std::string& relay) {
  if (relay == "none") return false;
  return relay != "turnudp" || kind != NatKind::kUdpBlock;
}

// One side with a public address is enough, even against kSym, because the NATed side can send to
// it first. Without one, both sides must be kEim: a kSym router picks a new port for each
// destination, so the address learned from the STUN server does not help the other side.
bool labDirectPathExists(NatKind a, NatKind b) {
  if (a == NatKind::kUdpBlock || b == NatKind::kUdpBlock) return false;
  return a == NatKind::kNone || b == NatKind::kNone ||
         (a == NatKind::kEim && b == NatKind::kEim);
}

bool LabServers::start(const NatLab& lab) {
  std::vector<std::string> stund = NatLab::inNamespace(lab.publicNamespace());
  stund.insert(stund.end(),
               {findProgram("stund"), "-h", NatLab::kServerIp, "-a", NatLab::kServerIp2});
  std::string conf = dir_.writeFile(
      "turnserver.conf", coturnConfig(NatLab::kServerIp, kCoturnPort, 49152, 49400, dir_.path()));
  std::vector<std::string> coturn = NatLab::inNamespace(lab.publicNamespace());
  coturn.insert(coturn.end(), {findProgram("turnserver"), "-c", conf});
  std::vector<std::string> relay = NatLab::inNamespace(lab.publicNamespace());
  relay.insert(relay.end(), {std::string(testsupport::testbedDir()) + "/testbed-relay",
                             "--port=" + std::to_string(kRelayPort),
                             std::string("--address=") + NatLab::kServerIp});
  // Each step runs only if the one before it succeeded, so the wait for open ports begins once all
  // three processes have been started.
  return stund_.start(stund, dir_.path() + "/stund.log") &&
         coturn_.start(coturn, dir_.path() + "/coturn.log") &&
         relay_.start(relay, dir_.path() + "/relay.log") && waitListening(lab);
}

// Until coturn and the relay accept TCP in the namespace (polled).
bool LabServers::waitListening(const NatLab& lab) {
  std::string out = dir_.path() + "/ss";
  return looptest::waitFor(
      [&] {
        std::vector<std::string> ss = NatLab::inNamespace(lab.publicNamespace());
        ss.insert(ss.end(), {findProgram("ss"), "-Hltun"});
        if (runCommand(ss, out) != 0) return false;
        std::string text = readFile(out);
        // The space after the port keeps a longer number from matching: ":3480 " is not found in
        // ":34801 ". The protocol is compared with the start of the line.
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

// The main function of one peer process. Its exit code names the step that failed: 2 relay setup,
// 3 gathering, 4 the exchange of texts, 5 the other side's candidates; 0 means it was stopped
// through the file.
int runLabPeer() {
  const std::string name = labEnv("NAT_LAB_PEER"), other = labEnv("NAT_LAB_OTHER");
  const std::string dir = labEnv("NAT_LAB_DIR");
  LoopThread loop;
  IcePeerConfig config;
  config.compatibility =
      labEnv("NAT_LAB_COMPAT") == "google" ? TARN_COMPATIBILITY_GOOGLE : TARN_COMPATIBILITY_RFC5245;
  config.controlling = labEnv("NAT_LAB_CONTROLLING") == "1";
  config.prune_on_nomination = labEnv("NAT_LAB_PRUNE") == "1";
  config.stun_server = NatLab::kServerIp;
  config.stun_port = kStunPort;
  config.local_addresses.clear();
  IcePeer peer(&loop, config);
  std::mutex mutex;
  std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> selections;
  // Runs on the loop thread without the peer's lock, so it may query the agent directly. Whether
  // the pair is relayed and the time are captured here, at the event, since a later poll might
  // already see another pair. Set before gathering starts.
  peer.on_event = [&](const char* event) {
    if (std::string(event) != "selected-pair") return;
    bool relayed = selectedPairRelayed(peer);
    std::lock_guard<std::mutex> guard(mutex);
    selections.emplace_back(relayed, std::chrono::steady_clock::now());
  };
  if (!setRelay(peer, labEnv("NAT_LAB_RELAY", "none"))) return 2;
  if (!peer.gather() ||
      !peer.wait_until([&] { return peer.gathering_done; }, std::chrono::seconds(60))) {
    return 3;
  }
  if (!exchangeTexts(peer, dir, name, other)) return 4;
  // Zero point for the times printed below: they count from just before the agent gets the remote
  // candidates, leaving out gathering and the wait for the other side.
  const auto setAt = std::chrono::steady_clock::now();
  if (peer.apply_remote_text(readFile(dir + "/" + other + ".text"), nullptr) <= 0) return 5;
  auto ms = [&](std::chrono::steady_clock::time_point at) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at - setAt).count());
  };
  // Each counter marks how many entries of its list were printed, so an event appears once
  // although the lists are kept whole.
  size_t states = 0, selected = 0, pairs = 0, received = 0;
  unsigned sent = 0;
  auto lastSend = std::chrono::steady_clock::now();
  while (!fileExists(dir + "/stop")) {
    bool ready = false;
    {
      std::lock_guard<std::mutex> guard(mutex);
      for (; selected < selections.size(); selected++)
        printf("SELECTED %d %lld\n", selections[selected].first ? 1 : 0,
               ms(selections[selected].second));
    }
    {
      auto guard = peer.lock();
      // States carry no time of their own: the poll's time is within 10 ms.
      for (; states < peer.states.size(); states++)
        printf("STATE %u %lld\n", peer.states[states], ms(std::chrono::steady_clock::now()));
      for (; pairs < peer.selected_pairs.size(); pairs++)
        printf("PAIR %s %s\n", peer.selected_pairs[pairs].first.c_str(),
               peer.selected_pairs[pairs].second.c_str());
      for (; received < peer.received.size(); received++)
        printf("RECV %s\n", peer.received[received].c_str());
      ready = !peer.states.empty() && peer.states.back() == TARN_COMPONENT_STATE_READY;
    }
    // Output to a log file is buffered in full, so without this flush a reader of the log would
    // not see events while the peer still runs.
    fflush(stdout);
    auto now = std::chrono::steady_clock::now();
    // Sends at most one datagram every 50 ms, and only while the latest state is READY. The number
    // in the text tells the datagrams apart. It is sent after the peer's lock is released.
    if (ready && now - lastSend >= std::chrono::milliseconds(50)) {
      peer.send("dgram-" + name + "-" + std::to_string(sent++));
      lastSend = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The settings travel through env inside the namespace command. Side 0 is "a" and controlling,
// side 1 is "b" and controlled, as ICE needs one of each; names[1 - side] gives each peer its
// partner's name.
bool startLabPeers(const NatLab& lab, const LabRun& run, const std::string& program,
                   const std::string& folder, PeerProcess peers[2]) {
  const char* names[2] = {"a", "b"};
  for (int side = 0; side < 2; side++) {
    std::vector<std::string> argv = NatLab::inNamespace(lab.sideNamespace(side));
    argv.insert(argv.end(),
                {findProgram("env"), std::string("NAT_LAB_PEER=") + names[side],
                 std::string("NAT_LAB_OTHER=") + names[1 - side], "NAT_LAB_DIR=" + folder,
                 std::string("NAT_LAB_COMPAT=") +
                     (run.compatibility == TARN_COMPATIBILITY_GOOGLE ? "google" : "rfc"),
                 std::string("NAT_LAB_CONTROLLING=") + (side == 0 ? "1" : "0"),
                 "NAT_LAB_RELAY=" + run.relay,
                 std::string("NAT_LAB_PRUNE=") + (run.prune ? "1" : "0"), program});
    if (!peers[side].start(argv, folder + "/" + names[side] + ".log")) return false;
  }
  return true;
}

// Takes the output of one peer. Lines with other first words, PAIR among them, are passed over.
LabReport parseLabReport(const std::string& log) {
  LabReport r;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    long long at = -1;
    if (word == "STATE") {
      unsigned state = 0;
      // A line cut short, such as a STATE without its time, fails to parse and is skipped whole.
      if (!(words >> state >> at)) continue;
      r.states.push_back(state);
      // Keeps the first READY only; a negative value means none was seen yet. firstSelectedMs
      // works the same way, while lastRelayed is overwritten by each later selection.
      if (state == TARN_COMPONENT_STATE_READY && r.readyMs < 0) r.readyMs = at;
    } else if (word == "SELECTED") {
      int relayed = 0;
      if (!(words >> relayed >> at)) continue;
      if (r.firstSelectedMs < 0) r.firstSelectedMs = at;
      r.lastRelayed = relayed != 0;
    } else if (word == "RECV") {
      r.received++;
    }
  }
  return r;
}

// Both peers poll for this one file, and its existence alone ends their loops.
void stopLabPeers(const std::string& folder) { writeAtomically(folder + "/stop", ""); }

// The fallback applies only to an unset variable; one set to an empty string is returned as empty.
std::string labEnv(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr ? value : fallback;
}

std::string selfPath() {
  char self[4096];
  // readlink does not terminate the string, so one byte of the buffer is held back for the NUL set
  // below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return self;
}

}  // namespace testsupport
