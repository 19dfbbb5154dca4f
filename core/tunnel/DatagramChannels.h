// DatagramChannels: what a tunnel that carries numbered datagram channels
// beside its TCP streams offers to a part that needs both (the camera's
// RTSP relay: the control stream on a connection, the media on two
// channels). The ICE tunnel implements it; a user reaches it from a Tunnel
// without knowing which kind of tunnel it holds.
//
// Threads: a channel's handler is called on the event-loop thread; the
// operations may be called from any thread. Ids run 1..251 and 0 means
// none: an id is taken from registerChannel until unregisterChannel.
#ifndef CORE_TUNNEL_DATAGRAMCHANNELS_H_
#define CORE_TUNNEL_DATAGRAMCHANNELS_H_

#include <cstdint>
#include <functional>
#include <memory>

class Connection;

class DatagramChannels {
 public:
  // Called with (channel id, payload, payload length) on the event-loop thread.
  using ChannelHandler = std::function<void(std::uint8_t, const std::uint8_t*, unsigned)>;

  virtual ~DatagramChannels() = default;

  // A TCP connection over the same tunnel; null when none can be made.
  virtual std::shared_ptr<Connection> createConnection() = 0;
  // The lowest free id in 1..251, or 0 when every id is taken.
  virtual std::uint8_t registerChannel(ChannelHandler handler) = 0;
  virtual void unregisterChannel(std::uint8_t id) = 0;
  virtual void sendOnChannel(std::uint8_t id, const std::uint8_t* data, unsigned length) = 0;
};

#endif  // CORE_TUNNEL_DATAGRAMCHANNELS_H_
