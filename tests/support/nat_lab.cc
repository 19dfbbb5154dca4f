#include "support/nat_lab.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "support/peer_process.h"
#include "support/privilege.h"

namespace testsupport {

namespace {

const char kPrefix[] = "tnl";

// Removes namespaces of our prefix whose creating process is gone.
void removeStale() {
  TempDir dir;
  std::string out = dir.path() + "/netns";
  if (runCommand({findProgram("ip"), "netns", "list"}, out) != 0) return;
  std::istringstream lines(readFile(out));
  std::string line;
  while (std::getline(lines, line)) {
    std::string name = line.substr(0, line.find(' '));
    if (name.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) continue;
    long pid = std::strtol(name.c_str() + sizeof(kPrefix) - 1, nullptr, 10);
    if (pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    runCommand({findProgram("ip"), "netns", "del", name});
  }
}

}  // namespace

const char* natKindName(NatKind kind) {
  switch (kind) {
    case NatKind::kNone: return "none";
    case NatKind::kEim: return "eim";
    case NatKind::kSym: return "sym";
    case NatKind::kUdpBlock: return "udpblock";
  }
  return "?";
}

std::vector<std::string> NatLab::inNamespace(const std::string& ns) {
  return {findProgram("ip"), "netns", "exec", ns};
}

bool NatLab::available() {
  return cannotMakeNetworkNamespace().empty() && !findProgram("ip").empty() && !findProgram("iptables").empty();
}

NatLab::NatLab(NatKind a, NatKind b) {
  static std::atomic<unsigned> serial{0};
  removeStale();
  prefix_ = std::string(kPrefix) + std::to_string(getpid()) + "x" + std::to_string(serial++);
  public_ = prefix_ + "pub";
  std::string ip = findProgram("ip");
  ok_ = addNamespace(public_) &&
        run({ip, "-n", public_, "link", "add", "br0", "type", "bridge"}) &&
        run({ip, "-n", public_, "addr", "add", std::string(kServerIp) + "/24", "dev", "br0"}) &&
        run({ip, "-n", public_, "addr", "add", std::string(kServerIp2) + "/24", "dev", "br0"}) &&
        run({ip, "-n", public_, "link", "set", "br0", "up"}) &&
        // The default route leads into a sink (a veth end whose peer stays
        // down) rather than a blackhole: sends toward addresses nobody
        // routes, such as the far side's private ones, succeed and vanish as
        // on a real network. A failing send (blackhole, unreachable,
        // prohibit) makes coturn close the relay socket and drop the
        // allocation a moment later.
        run({ip, "-n", public_, "link", "add", "sink", "type", "veth", "peer", "name",
             "sinkpeer"}) &&
        run({ip, "-n", public_, "link", "set", "sink", "arp", "off", "up"}) &&
        run({ip, "-n", public_, "route", "add", "default", "dev", "sink"}) &&
        buildSide(0, a) && buildSide(1, b);
}

NatLab::~NatLab() {
  for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it)
    runCommand({findProgram("ip"), "netns", "del", *it});
}

bool NatLab::run(const std::vector<std::string>& argv) {
  if (runCommand(argv) == 0) return true;
  error_ = "failed:";
  for (const std::string& arg : argv) error_ += " " + arg;
  return false;
}

bool NatLab::addNamespace(const std::string& name) {
  if (!run({findProgram("ip"), "netns", "add", name})) return false;
  namespaces_.push_back(name);
  return run({findProgram("ip"), "-n", name, "link", "set", "lo", "up"});
}

// A side on the bridge: its own public address, or a router with public
// address 198.51.100.2N in front of a host at 10.N.0.2.
bool NatLab::buildSide(int index, NatKind kind) {
  std::string ip = findProgram("ip");
  std::string n = std::to_string(index + 1);
  std::string host = prefix_ + "h" + n;
  sides_[index] = host;
  std::string port = "p" + n;
  if (!addNamespace(host)) return false;
  if (kind == NatKind::kNone) {
    return run({ip, "-n", public_, "link", "add", port, "type", "veth", "peer", "name", "eth0",
                "netns", host}) &&
           run({ip, "-n", public_, "link", "set", port, "master", "br0", "up"}) &&
           run({ip, "-n", host, "addr", "add", "198.51.100.1" + n + "/24", "dev", "eth0"}) &&
           run({ip, "-n", host, "link", "set", "eth0", "up"}) &&
           run({ip, "-n", host, "route", "add", "blackhole", "default"});
  }
  std::string router = prefix_ + "r" + n;
  if (!addNamespace(router)) return false;
  std::vector<std::string> ipt = inNamespace(router);
  ipt.push_back(findProgram("iptables"));
  auto iptables = [&](std::vector<std::string> rule) {
    std::vector<std::string> argv = ipt;
    argv.insert(argv.end(), rule.begin(), rule.end());
    return run(argv);
  };
  std::vector<std::string> masquerade = {"-t", "nat", "-A", "POSTROUTING", "-o", "wan",
                                         "-j", "MASQUERADE"};
  if (kind == NatKind::kSym) masquerade.push_back("--random-fully");
  std::vector<std::string> sysctl = inNamespace(router);
  sysctl.insert(sysctl.end(), {findProgram("sysctl"), "-q", "-w", "net.ipv4.ip_forward=1"});
  return run({ip, "-n", public_, "link", "add", port, "type", "veth", "peer", "name", "wan",
              "netns", router}) &&
         run({ip, "-n", public_, "link", "set", port, "master", "br0", "up"}) &&
         run({ip, "-n", router, "addr", "add", "198.51.100.2" + n + "/24", "dev", "wan"}) &&
         run({ip, "-n", router, "link", "set", "wan", "up"}) &&
         run({ip, "-n", router, "link", "add", "lan", "type", "veth", "peer", "name", "eth0",
              "netns", host}) &&
         run({ip, "-n", router, "addr", "add", "10." + n + ".0.1/24", "dev", "lan"}) &&
         run({ip, "-n", router, "link", "set", "lan", "up"}) &&
         run({ip, "-n", router, "route", "add", "blackhole", "default"}) &&
         run({ip, "-n", host, "addr", "add", "10." + n + ".0.2/24", "dev", "eth0"}) &&
         run({ip, "-n", host, "link", "set", "eth0", "up"}) &&
         run({ip, "-n", host, "route", "add", "default", "via", "10." + n + ".0.1"}) &&
         run(sysctl) && iptables(masquerade) &&
         // Unsolicited datagrams to the router itself are dropped, as home
         // routers do; answered with port-unreachable they would leave a
         // conntrack entry that takes the port its host's mapping needs.
         iptables({"-A", "INPUT", "-i", "wan", "-m", "conntrack", "--ctstate", "NEW", "-j",
                   "DROP"}) &&
         (kind != NatKind::kUdpBlock || iptables({"-A", "FORWARD", "-p", "udp", "-j", "DROP"}));
}

}  // namespace testsupport
