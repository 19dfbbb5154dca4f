#include "datagram_link.h"

namespace gateway {

void DatagramLink::send(const std::string& datagram) {
  if (!reached()) return;
  outbox_.push_back(datagram);
  if (batchDepth_ == 0 || outbox_.size() >= kBatch) sendHeld();
}

void DatagramLink::endBatch() {
  if (batchDepth_ > 0 && --batchDepth_ == 0) sendHeld();
}

void DatagramLink::sendHeld() {
  if (outbox_.empty()) return;
  messages_.resize(outbox_.size());
  for (size_t i = 0; i < outbox_.size(); i++)
    messages_[i] = TarnOutputMessage{outbox_[i].data(), static_cast<unsigned>(outbox_[i].size())};
  handOffs_++;
  handOff(messages_.data(), static_cast<unsigned>(messages_.size()));
  outbox_.clear();
}

}  // namespace gateway
