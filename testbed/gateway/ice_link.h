// The datagram endpoint's link over an ICE session: datagrams leave by the
// agent's selected pair of component 1 and arrive through the session,
// which hands on what the agent receives. Sends before a pair is selected
// are lost, as the agent refuses them. The agent's calls take its lock:
// another thread hands off through it while the loop receives.
#ifndef TESTBED_GATEWAY_ICE_LINK_H_
#define TESTBED_GATEWAY_ICE_LINK_H_

#include <string>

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
  // What the agent received.
  void deliver(const char* bytes, size_t length) {
    if (receiver_) receiver_(bytes, length);
  }

 private:
  // What the agent does not take is lost, as one refused send would be.
  void handOff(const TarnOutputMessage* messages, unsigned count) override {
    if (count == 1)
      tarn_agent_send(agent_, stream_, 1, messages[0].len, messages[0].buf);
    else
      tarn_agent_send_batch(agent_, stream_, 1, messages, count);
  }

  TarnAgent* agent_;
  unsigned stream_;
  Receiver receiver_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_ICE_LINK_H_
