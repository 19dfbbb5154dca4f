#pragma once

#include <optional>
#include <string>

namespace platform {

// How the device reaches the network. Wi-Fi stands for "a network at all":
// the host has a default route through an interface other than loopback.
// Tests and the device chrome may set the answer; the change notification
// goes to the shared notification center.
//
// Invariants: any thread may ask; set posts kReachabilityChanged only when
// the answer changes.
class Reachability {
 public:
  enum class Status { NotReachable, ViaWiFi, ViaWWAN };

  static Status status();
  // A set status wins over the route table; nullopt returns to it.
  static void set(std::optional<Status> status);
  // The answer for a route table in the format of /proc/net/route.
  static Status fromRouteTable(const std::string& table);
};

extern const char* const kReachabilityChanged;

const char* toString(Reachability::Status status);

}  // namespace platform
