/*
 * Answers whether the host has a network, from a status set by hand or else from the kernel's IPv4
 * route table. status() asks the override first and, when there is none, reads the table anew on
 * each call. set() takes the answer before and after its change and posts only when the two
 * differ. The override is the one piece of shared mutable state here.
 */
#include "platform/Reachability.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/NotificationCenter.h"

namespace platform {

const char* const kReachabilityChanged = "ReachabilityChanged";

namespace {
std::mutex g_mutex;
std::optional<Reachability::Status> g_set;

constexpr unsigned long kRouteUp = 0x1;  // RTF_UP

Reachability::Status fromHost() {
  // A file that cannot be opened leaves the text empty, which reads as NotReachable.
  std::ifstream file("/proc/net/route");
  std::stringstream text;
  text << file.rdbuf();
  return Reachability::fromRouteTable(text.str());
}
}  // namespace

Reachability::Status Reachability::fromRouteTable(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags;
    if (!(fields >> interface >> destination >> gateway >> flags)) continue;
    unsigned long flagBits = 0;
    try {
      flagBits = std::stoul(flags, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    // Flags are hexadecimal: "0003" gives 3, whose lowest bit is set, so that route is up.
    if (destination == "00000000" && interface != "lo" && (flagBits & kRouteUp)) return Status::ViaWiFi;
  }
  return Status::NotReachable;
}

Reachability::Status Reachability::status() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_set) return *g_set;
  }
  return fromHost();
}

void Reachability::set(std::optional<Status> status) {
  const Status before = Reachability::status();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_set = status;
  }
  // g_mutex must be free by now: status() takes it again, and on the main thread post runs
  // observers at once, which may ask too.
  if (Reachability::status() != before) NotificationCenter::shared()->post(kReachabilityChanged);
}

const char* toString(Reachability::Status status) {
  switch (status) {
    case Reachability::Status::NotReachable:
      return "not reachable";
    case Reachability::Status::ViaWiFi:
      return "Wi-Fi";
    case Reachability::Status::ViaWWAN:
      return "mobile network";
  }
  return "?";
}

}  // namespace platform
