// A "phone" and a "home" network namespace joined by a veth pair, made by
// the test (ip netns; needs root) with names of this process's own:
//   phone  veth address 10.231.0.1/24, loopback up, 224.0.0.0/4 routed to
//          the veth, so multicast searches leave through it
//   home   veth addresses 10.231.0.2 .. 10.231.0.(1 + homeAddresses)/24,
//          loopback up, the same multicast route
// Nothing reaches the host's own interfaces.
//
// enterPhone() moves the calling thread into "phone". Call it from the main
// thread before the test makes any other thread (the runtime object's loop,
// a peer's helper): threads made afterwards inherit the namespace, so the
// client, its sockets and the programs it starts (curl) all live there.
// homeCommand() prefixes a program's argv so it runs in "home".
//
// The destructor deletes both namespaces (a thread still inside "phone"
// keeps it alive until the process ends).
#ifndef TESTS_SUPPORT_NETNS_PAIR_H_
#define TESTS_SUPPORT_NETNS_PAIR_H_

#include <string>
#include <vector>

namespace testsupport {

class NetnsPair {
 public:
  NetnsPair() = default;
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // True when this process may make namespaces (root, ip installed).
  static bool available();
  // Makes both namespaces and the link; false (with *error) when it cannot.
  bool create(int homeAddresses, std::string* error);
  bool enterPhone(std::string* error);

  std::string phoneAddress() const { return "10.231.0.1"; }
  // The i-th home address, i from 0.
  std::string homeAddress(int i) const { return "10.231.0." + std::to_string(2 + i); }
  std::vector<std::string> homeCommand(const std::vector<std::string>& argv) const;

 private:
  bool run(const std::vector<std::string>& args, std::string* error);

  std::string phone_;
  std::string home_;
  bool made_ = false;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_NETNS_PAIR_H_
