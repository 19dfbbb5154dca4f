// What carries the gateway's datagram endpoint to the client: a UDP socket
// of its own (udp_link.h) or the selected pair of an ICE agent
// (ice_link.h). The endpoint frames, seals and counts; the link only moves
// whole datagrams. Inside a batch, sends are held and leave together (few
// system calls; the ICE library's batch send segments runs of one size),
// once kBatch wait and when the outermost batch ends; a link gives only how
// its held datagrams leave.
// Invariants: the receiver is called on the event loop's thread, once per
// datagram, never from inside send(); a link sends nothing before it has a
// peer (UDP: nothing heard yet; ICE: no selected pair); held datagrams
// leave in the order they were sent. Only handOffNow may be called off the
// loop thread; a link whose peer changes calls its settle function first,
// on the loop thread, so what other threads hand off goes to the peer it
// was meant for.
#ifndef TESTBED_GATEWAY_DATAGRAM_LINK_H_
#define TESTBED_GATEWAY_DATAGRAM_LINK_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tarnwick/socket/socket.h"

namespace gateway {

class DatagramLink {
 public:
  using Receiver = std::function<void(const char* bytes, size_t length)>;

  virtual ~DatagramLink() = default;
  // Starts delivering to the receiver; false and *error when it cannot.
  virtual bool open(Receiver receiver, std::string* error) = 0;
  // The UDP port the client reaches; 0 when the link has none of its own.
  virtual int port() const = 0;
  // One datagram to the peer: at once, or held inside a batch.
  void send(const std::string& datagram);
  // Between begin and end, sends may be held and leave together.
  void beginBatch() { batchDepth_++; }
  void endBatch();
  // What is held leaves now.
  void flush() { sendHeld(); }
  // Called before the peer changes: returns once nothing is being handed
  // off from another thread.
  void setSettle(std::function<void()> settle) { settle_ = std::move(settle); }
  // The datagrams to the peer now, past what is held, in batches as held
  // ones leave.
  void handOffNow(const std::vector<std::string>& datagrams);
  // Hand-offs to the system so far: one per datagram sent alone, one per
  // batch sent together.
  uint64_t handOffs() const { return handOffs_.load(std::memory_order_relaxed); }

 protected:
  // Held sends leave once this many wait.
  static constexpr size_t kBatch = 64;
  // Sends what is held now.
  void sendHeld();
  // What other threads and this link hold leaves, in order, before the
  // peer changes.
  void settle() {
    if (settle_) settle_();
    sendHeld();
  }
  // False while sends are lost anyway (no peer yet).
  virtual bool reached() const { return true; }
  // The datagrams to the peer in order, in as few system calls as it can;
  // what the system refuses is lost.
  virtual void handOff(const TarnOutputMessage* messages, unsigned count) = 0;

 private:
  int batchDepth_ = 0;  // batches nest: the outermost end sends
  std::atomic<uint64_t> handOffs_{0};
  // `count` datagrams handed off kBatch at a time; any thread.
  void handOffInBatches(const std::string* datagrams, size_t count);

  std::vector<std::string> outbox_;
  std::function<void()> settle_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_DATAGRAM_LINK_H_
