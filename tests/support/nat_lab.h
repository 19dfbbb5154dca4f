// A NAT lab made of network namespaces: a routed "public" namespace with a
// bridge (documentation addresses 198.51.100.0/24, default route into a
// sink device, so nothing leaves the machine) that holds the servers, and two
// sides, each either on the bridge itself or a host behind a Linux NAT router
// namespace (private 10.N.0.0/24) whose iptables rules make the NAT's kind.
// Every name carries a prefix with the creating process's id; the destructor
// removes the namespaces (and with them their links and rules), and a new lab
// first removes those left by processes that no longer run.
#ifndef TESTS_SUPPORT_NAT_LAB_H_
#define TESTS_SUPPORT_NAT_LAB_H_

#include <string>
#include <vector>

namespace testsupport {

enum class NatKind {
  kNone,      // public address
  kEim,       // endpoint-independent mapping, port-preserving MASQUERADE
  kSym,       // endpoint-dependent mapping (MASQUERADE --random-fully)
  kUdpBlock,  // TCP only: the router drops UDP
};

const char* natKindName(NatKind kind);

class NatLab {
 public:
  // The servers' addresses in the public namespace.
  static constexpr const char* kServerIp = "198.51.100.1";
  static constexpr const char* kServerIp2 = "198.51.100.3";

  NatLab(NatKind a, NatKind b);
  ~NatLab();
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  // False when a command failed; error() says which.
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& publicNamespace() const { return public_; }
  // Namespace of side 0 (a) or 1 (b), where its agent runs.
  const std::string& sideNamespace(int side) const { return sides_[side]; }
  // argv prefix that runs a program inside a namespace.
  static std::vector<std::string> inNamespace(const std::string& ns);
  // Whether this machine can make labs (root, ip and iptables present).
  static bool available();

 private:
  bool run(const std::vector<std::string>& argv);
  bool addNamespace(const std::string& name);
  bool buildSide(int index, NatKind kind);

  std::string prefix_;
  std::string public_;
  std::string sides_[2];
  std::vector<std::string> namespaces_;
  bool ok_ = true;
  std::string error_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_NAT_LAB_H_
