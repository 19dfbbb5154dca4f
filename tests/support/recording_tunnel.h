// A camera behind a tunnel, for tests of the RTSP relay: it records what
// the relay hands over, as the relay hands it over, and answers the RTSP
// requests from a script.
//
// As an ICE tunnel (name "TunnelViaICE") it makes byte-stream connections
// and datagram channels: a connection records "connect <host>:<port>" and
// then every message written to it; replies come back on that connection.
// As any other tunnel it carries HTTP requests: each one is recorded as
// "request <user>:<password>@<device id>" and its text; a GET is answered
// with the scripted HTTP header and then carries the RTSP replies; the
// bytes of a POST (its body and what is written later onto its transport)
// are base64-decoded and recorded as RTSP requests ("decoded ...").
//
// The script answers each RTSP request by its method, with "%CSEQ%" in the
// reply replaced by the request's CSeq; after the reply to endAfter the
// camera side ends (the connection reports disconnected, the GET finishes
// with "End of file"). Everything runs on the event-loop thread; replies
// are posted, so they never arrive inside a write.
#ifndef TESTS_SUPPORT_RECORDING_TUNNEL_H_
#define TESTS_SUPPORT_RECORDING_TUNNEL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/tunnel/ice/TunnelViaICESpecific.h"

class HTTPCallback;

namespace testsupport {

struct RtspScript {
  std::map<std::string, std::string> replies;  // by method
  std::string httpHeader;                      // the GET's answer header block
  std::string endAfter;                        // the method whose reply ends the stream
};

class RecordingTunnel : public TunnelViaICESpecific {
 public:
  RecordingTunnel(bool ice, RtspScript script);

  std::vector<std::string> transcript() const;
  std::set<std::uint8_t> channelsInUse() const;
  bool ended() const;
  // A datagram from the camera on a channel, handed over on the loop thread.
  void deliverOnChannel(std::uint8_t id, const std::string& payload);

  std::string name() const override { return ice_ ? "TunnelViaICE" : "RecordingTunnel"; }
  std::string reportingName() const override { return "RECORDING"; }
  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                    std::shared_ptr<HTTPCallback> callback) override;
  void sessionFinished(std::shared_ptr<HTTPSession> session) override;

  std::uint32_t gcLocalIP() const override { return 0; }
  int deviceType() const override { return -1; }
  std::uint16_t nextLocalPort() override { return 0; }
  int sendIPPacket(const ip4_addr*, pbuf*) override { return 0; }
  std::string selectedPair() const override { return ""; }
  void addConnection(std::shared_ptr<Connection>) override {}
  void removeConnection(std::shared_ptr<Connection>) override {}
  std::uint64_t requestStreamSlot(std::function<void(bool)>) override { return 0; }
  void releaseStreamSlot(std::uint64_t) override {}
  void postAction(std::function<void()> action) override;
  std::shared_ptr<Connection> createConnection() override;
  std::uint8_t registerChannel(ChannelHandler handler) override;
  void unregisterChannel(std::uint8_t id) override;
  void sendOnChannel(std::uint8_t id, const std::uint8_t* data, unsigned length) override;

  // The script's replies to the RTSP requests in bytes (whole messages);
  // "" when none is due. Ends the stream after endAfter's reply.
  std::string answer(const std::string& requests);
  void record(const std::string& entry);
  void markEnded();

 private:
  class Transport;

  const bool ice_;
  const RtspScript script_;
  mutable std::mutex mutex_;
  std::vector<std::string> transcript_;
  std::map<std::uint8_t, ChannelHandler> channels_;
  std::shared_ptr<HTTPSession> getSession_;  // carries the RTSP replies
  bool ended_ = false;
};

// The bytes of base64 text made of whole groups, each group decoded alone
// (so separately padded pieces may follow one another).
std::string decodeBase64Groups(const std::string& text);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RECORDING_TUNNEL_H_
