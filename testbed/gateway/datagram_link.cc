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

void DatagramLink::handOffNow(const std::vector<std::string>& datagrams) {
  if (!reached()) return;
  TarnOutputMessage messages[kBatch];
  unsigned count = 0;
  for (size_t i = 0; i < datagrams.size(); i++) {
    if (!datagrams[i].empty())
      messages[count++] = TarnOutputMessage{datagrams[i].data(), static_cast<unsigned>(datagrams[i].size())};
    if (count > 0 && (count == kBatch || i + 1 == datagrams.size())) {
      handOffs_++;
      handOff(messages, count);
      count = 0;
    }
  }
}

}  // namespace gateway
