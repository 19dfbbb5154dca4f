// Finds the IPv4 address of a host for the socket connections without
// blocking the event-loop thread: dotted addresses are read at once, names
// are looked up with getaddrinfo (hosts file, then DNS) on a short-lived
// thread of their own. Names under the reserved top-level domain "invalid"
// fail at once without a query.
//
// Invariants: done runs exactly once. With kResolved or kFailed it runs on
// the runtime object's loop thread, always from a posted task, never inside
// resolveIPv4. When that loop no longer runs, done gets kAbandoned on
// whichever thread noticed it and must not touch the loop's resources.
#ifndef CORE_NET_HOSTRESOLVER_H_
#define CORE_NET_HOSTRESOLVER_H_

#include <netinet/in.h>

#include <functional>
#include <memory>
#include <string>

class GlobalEnv;

class HostResolver {
 public:
  enum class Outcome { kResolved, kFailed, kAbandoned };
  using Done = std::function<void(Outcome outcome, in_addr address)>;

  static void resolveIPv4(const std::shared_ptr<GlobalEnv>& env, const std::string& host, Done done);

  // True for "invalid", "x.invalid" and the like, in any letter case, with
  // or without the final dot.
  static bool isReservedInvalidName(const std::string& host);
  // True when host is a dotted IPv4 address; *address receives it.
  static bool parseIPv4(const std::string& host, in_addr* address);

 private:
  static void deliver(const std::shared_ptr<GlobalEnv>& env, Done done, bool ok, in_addr address);
  static bool lookUp(const std::string& host, in_addr* address);
};

#endif  // CORE_NET_HOSTRESOLVER_H_
