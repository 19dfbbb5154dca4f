// GatewayClient: the record of one gateway in the user's home network (the
// box the user's LAN devices sit behind) as the service describes it, or
// as a LAN discoverer found it.
//
// A plain record with public fields, shared through std::shared_ptr. It
// has no lock of its own: it is read and written on the event-loop thread
// (the configuration builds and updates it there; the communication client
// keeps its tunnel state in it).
//
// Invariants:
// - Both constructors initialise every field (numbers 0, texts empty,
//   flags false, map empty, version 0.0).
// - operator!= compares the fields that identify how the gateway is
//   reached; status, connected, the tunnel state and lanDevices are not
//   compared, so a gateway whose status alone changed is "unchanged".
#ifndef CORE_CONFIG_GATEWAYCLIENT_H_
#define CORE_CONFIG_GATEWAYCLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class LanDevice;

class GatewayClient {
 public:
  // The gateway's software version, major.minor.
  struct Version {
    int32_t major = 0;
    int32_t minor = 0;

    Version() = default;
    Version(int32_t maj, int32_t min) : major(maj), minor(min) {}
    // "3.1" -> 3.1, "3.1.2" -> 3.1, "3.1b" -> 3.1; a bare integer "3" reads
    // as 3.0; anything unparsable (empty, "x", a number out of range) as 0.0.
    explicit Version(const std::string& text);

    // major > a, or major == a and minor >= b.
    bool atLeast(int32_t a, int32_t b) const;
    // Not at least a.(b+1).
    bool atMost(int32_t a, int32_t b) const;
  };

  // The port of a forward on the gateway's local address.
  static constexpr int32_t kLocalForwardPort = 15700;

  GatewayClient();
  GatewayClient(uint32_t id, const std::string& stunAddress, int32_t stunPort, const std::string& turnAddress,
                int32_t turnPort, const std::string& turnUsername, const std::string& turnPassword,
                const std::string& relayIp, int32_t relayPort, int32_t relayPortTLS);

  // Parses text into version (see Version).
  void setVersion(const std::string& text);
  // forwardPort != 0, forwardAddress not empty, and version >= 3.0, or the
  // forward is not local, or the gateway was found on the LAN: a gateway
  // older than 3.0 that the service describes is reached through a public
  // forward only, one found on the LAN through its LAN forward (its only
  // way in, whatever version it tells or none).
  bool hasForward() const;
  // True at the first difference of id, the ICE and relay parameters, the
  // forward, atLeastVersion3, localForward, version, mac or foundOnLan.
  bool operator!=(const GatewayClient& other) const;
  bool operator==(const GatewayClient& other) const { return !(*this != other); }

  uint32_t id = 0;
  std::string stunAddress;
  int32_t stunPort = 0;
  std::string turnAddress;
  int32_t turnPort = 0;
  std::string turnUsername;
  std::string turnPassword;
  std::string relayIp;
  int32_t relayPort = 0;
  int32_t relayPortTLS = 0;
  std::string forwardAddress;
  int32_t forwardPort = 0;
  std::string status;
  bool tunnelConnected = false;          // communication client only
  int32_t lastFailureReason = 0;         // communication client only
  std::string tunnelReportingName;       // communication client only
  std::map<uint32_t, std::shared_ptr<LanDevice>> lanDevices;
  bool atLeastVersion3 = false;
  int32_t iceAttemptsLeft = 0;           // communication client and ICE tunnel
  bool localForward = false;
  Version version;
  bool connected = false;
  std::string mac;
  bool foundOnLan = false;
};

#endif  // CORE_CONFIG_GATEWAYCLIENT_H_
