// The datagram endpoint's link over an ICE session: datagrams leave by the
// agent's selected pair of component 1 and arrive through the session,
// which hands on what the agent receives. Sends before a pair is selected
// are lost, as the agent refuses them. Inside a batch, sends are held and
// leave together through the agent's batch send (few system calls, runs of
// one size segmented by the kernel), as the UDP link's do.
#ifndef TESTBED_GATEWAY_ICE_LINK_H_
#define TESTBED_GATEWAY_ICE_LINK_H_

#include <string>
#include <vector>

#include "tarnwick/agent.h"
#include "datagram_link.h"

namespace gateway {

class IceLink : public DatagramLink {
 public:
  IceLink(TarnAgent* agent, unsigned stream) : agent_(agent), stream_(stream) {}

  bool open(Receiver receiver, std::string*) override {
    receiver_ = std::move(receiver);
    return true;
  }
  int port() const override { return 0; }
  void send(const std::string& datagram) override {
    if (batchDepth_ == 0) {
      handOffs_++;
      tarn_agent_send(agent_, stream_, 1, static_cast<unsigned>(datagram.size()), datagram.data());
      return;
    }
    outbox_.push_back(datagram);
    if (outbox_.size() >= kBatch) flush();
  }
  void beginBatch() override { batchDepth_++; }
  void endBatch() override {
    if (batchDepth_ > 0 && --batchDepth_ == 0) flush();
  }
  // What the agent received.
  void deliver(const char* bytes, size_t length) {
    if (receiver_) receiver_(bytes, length);
  }

 private:
  // Held sends leave once this many wait.
  static constexpr size_t kBatch = 64;

  // What the agent does not take is lost, as one refused send would be.
  void flush() {
    messages_.resize(outbox_.size());
    for (size_t i = 0; i < outbox_.size(); i++)
      messages_[i] = TarnOutputMessage{outbox_[i].data(), static_cast<unsigned>(outbox_[i].size())};
    if (!messages_.empty()) {
      handOffs_++;
      tarn_agent_send_batch(agent_, stream_, 1, messages_.data(), static_cast<unsigned>(messages_.size()));
    }
    outbox_.clear();
  }

  TarnAgent* agent_;
  unsigned stream_;
  Receiver receiver_;
  int batchDepth_ = 0;  // batches nest: the outermost end sends
  std::vector<std::string> outbox_;
  std::vector<TarnOutputMessage> messages_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_ICE_LINK_H_
