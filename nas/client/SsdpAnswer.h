// SsdpAnswer: reading what hosts on the local network answer to the
// storage-device search: the SSDP answer datagram (its LOCATION's host) and
// the host's "/info" reply.
//
// Every input is hostile (any host on the network may send it): nothing
// here throws, a malformed answer gives an empty host or an info that does
// not identify a device of ours, and a member of the wrong type counts as
// absent.
#ifndef NAS_CLIENT_SSDPANSWER_H_
#define NAS_CLIENT_SSDPANSWER_H_

#include <cstddef>
#include <string>

struct SsdpAnswer {
  // The longest datagram read; a longer one is taken as its first bytes.
  static constexpr std::size_t kMaxDatagram = 2048;

  // The host named by the LOCATION header of an answer datagram; empty
  // without one, or when the URL has no host or a bad port.
  static std::string locationHost(const std::string& datagram);

  struct Info {
    std::string mac;
    std::string version;
    bool ours = false;  // "stelvane" read as a truth value
    // A storage device of this system that can be reported.
    bool identifies() const { return ours && !mac.empty(); }
  };
  // The info reply's body; a body that is not JSON gives an empty Info.
  static Info readInfo(const std::string& body);
};

#endif  // NAS_CLIENT_SSDPANSWER_H_
