/*
 * Holds datagrams in an outbox and passes them to the concrete link's handOff() in groups of at
 * most kBatch. handOffNow() goes round the outbox, which belongs to the loop thread.
 */
#include "datagram_link.h"

#include <algorithm>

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
  handOffInBatches(outbox_.data(), outbox_.size());
  outbox_.clear();
}

void DatagramLink::handOffNow(const std::vector<std::string>& datagrams) {
  if (reached()) handOffInBatches(datagrams.data(), datagrams.size());
}

void DatagramLink::handOffInBatches(const std::string* datagrams, size_t count) {
  TarnOutputMessage messages[kBatch];
  for (size_t from = 0; from < count; from += kBatch) {
    // 150 datagrams leave as 64, 64 and 22, counted as three hand-offs.
    const size_t n = std::min(kBatch, count - from);
    // Messages only point into the strings, which must outlive handOff().
    for (size_t i = 0; i < n; i++)
      messages[i] = TarnOutputMessage{datagrams[from + i].data(), static_cast<unsigned>(datagrams[from + i].size())};
    handOffs_++;
    handOff(messages, static_cast<unsigned>(n));
  }
}

}  // namespace gateway
