/*
 * Builds a network namespace with a TUN device by running the ip tool and by moving the calling
 * thread into the namespace for a moment. create() clears leftovers, adds and opens the namespace,
 * makes the device in it and then sets addresses; each step needs the one before. A failure part
 * way leaves what was made to the destructor.
 */
#include "net_namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "peer_tcp.h"

extern char** environ;

namespace gateway {

const char NetNamespace::kClientAddress[] = "198.18.0.1";
const char NetNamespace::kDeviceAddress[] = "198.18.0.2";
const char NetNamespace::kTunName[] = "tbgw0";

namespace {

const char kPrefix[] = "tbgw-";
const char kNetnsDir[] = "/run/netns/";

bool writeSysctl(const std::string& path, const std::string& value) {
  std::ofstream out(path);
  out << value;
  return static_cast<bool>(out);
}

}  // namespace

NetNamespace::~NetNamespace() {
  if (tun_ >= 0) close(tun_);
  if (nsFd_ >= 0) close(nsFd_);
  if (!name_.empty()) run({"ip", "netns", "delete", name_});
}

// Waits for the command to end, blocking the caller; true only for a normal exit with status 0. No
// shell is involved, so arguments need no quoting.
bool NetNamespace::run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  int status = 0;
  // A signal may interrupt the wait; the child still has to be reaped.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void NetNamespace::removeStale() {
  DIR* dir = opendir(kNetnsDir);
  if (!dir) return;
  std::vector<std::string> stale;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.rfind(kPrefix, 0) != 0) continue;
    // strtol stops at the second dash: "tbgw-123-4" gives 123.
    long pid = strtol(name.c_str() + strlen(kPrefix), nullptr, 10);
    // Signal 0 only probes. ESRCH alone proves the process gone; another error, such as EPERM,
    // means it exists.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  closedir(dir);
  // Deleted after the scan, so the directory does not change while it is being read.
  for (const std::string& name : stale) run({"ip", "netns", "delete", name});
}

bool NetNamespace::create(std::string* error) {
  static int counter = 0;
  removeStale();
  // The counter keeps names apart when one process makes several namespaces.
  std::string name = kPrefix + std::to_string(getpid()) + "-" + std::to_string(++counter);
  if (!run({"ip", "netns", "add", name})) {
    *error = "cannot make network namespace " + name + " (root and iproute2 needed)";
    return false;
  }
  // Set only once the namespace exists, since the destructor deletes whatever is named here.
  name_ = name;
  nsFd_ = open((kNetnsDir + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (nsFd_ < 0) {
    *error = "cannot open namespace " + name_ + ": " + strerror(errno);
    return false;
  }
  return openTun(error) && configure(error);
}

// setns() moves only the calling thread. A socket or TUN descriptor made by fn stays tied to the
// namespace after the thread has returned home.
bool NetNamespace::within(const std::function<bool()>& fn) {
  int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) return false;
  bool ok = false;
  if (setns(nsFd_, CLONE_NEWNET) == 0) {
    ok = fn();
    if (setns(home, CLONE_NEWNET) != 0) abort();  // never run on in the wrong namespace
  }
  close(home);
  return ok;
}

bool NetNamespace::openTun(std::string* error) {
  bool ok = within([&] {
    // Loopback destinations arrive from the TUN device: accept them there
    // (devices inherit "default" when they are made).
    writeSysctl("/proc/sys/net/ipv4/conf/all/route_localnet", "1");
    // Must come before TUNSETIFF below, which makes the device that inherits these defaults.
    writeSysctl("/proc/sys/net/ipv4/conf/default/route_localnet", "1");
    writeSysctl("/proc/sys/net/ipv6/conf/default/disable_ipv6", "1");
    // The streams ending here send as the simulated peers' own do.
    writeSysctl("/proc/sys/net/ipv4/tcp_congestion_control", testbed::kPeerCongestionControl);
    tun_ = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (tun_ < 0) return false;
    ifreq request;
    memset(&request, 0, sizeof request);
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_VNET_HDR;
    // The cleared request and the limit of IFNAMSIZ - 1 keep the name null-terminated.
    strncpy(request.ifr_name, kTunName, IFNAMSIZ - 1);
    if (ioctl(tun_, TUNSETIFF, &request) != 0) return false;
    // The kernel hands over whole TSO packets with the checksum left to the
    // reader: far less work per segment for it than cutting them itself.
    if (ioctl(tun_, TUNSETOFFLOAD, TUN_F_CSUM | TUN_F_TSO4) != 0) ioctl(tun_, TUNSETOFFLOAD, 0);
    return true;
  });
  if (!ok) *error = std::string("cannot make the TUN device: ") + strerror(errno);
  return ok;
}

// Runs from the home namespace, with "ip -n" naming the target. A new namespace's loopback starts
// down, so it is brought up too; the peer address gives the kernel its route to the client through
// the TUN device.
bool NetNamespace::configure(std::string* error) {
  std::string peer = std::string(kClientAddress) + "/32";
  bool ok = run({"ip", "-n", name_, "link", "set", "lo", "up"}) &&
            run({"ip", "-n", name_, "addr", "add", std::string(kDeviceAddress) + "/32", "peer", peer,
                 "dev", kTunName}) &&
            run({"ip", "-n", name_, "link", "set", kTunName, "up"});
  if (!ok) *error = "cannot set the addresses in namespace " + name_;
  return ok;
}

}  // namespace gateway
