/*
 * Packs datagrams back to back into one byte buffer, each recorded as offset and length because
 * growth may move the bytes, and makes pointers only when sendTo offers them.
 */
#include "core/tunnel/ice/DatagramOutbox.h"

#include <algorithm>
#include <cstring>

std::uint8_t* DatagramOutbox::reserve(std::size_t length) {
  if (bytes_.size() < used_ + length) bytes_.resize(std::max(2 * bytes_.size(), used_ + length));
  return bytes_.data() + used_;
}

void DatagramOutbox::commit(std::size_t used) {
  entries_.push_back(Entry{used_, used});
  used_ += used;
}

void DatagramOutbox::add(const std::uint8_t* data, std::size_t length) {
  std::memcpy(reserve(length), data, length);
  commit(length);
}

std::size_t DatagramOutbox::sendTo(DatagramPath& path) {
  if (empty()) return 0;
  batch_.clear();
  for (std::size_t i = head_; i < entries_.size(); ++i) {
    batch_.push_back(OutgoingDatagram{bytes_.data() + entries_[i].offset, entries_[i].length});
  }
  // Clamped so that a path reporting more than it was offered cannot push head_ past the entries.
  const std::size_t sent = std::min(path.sendBatch(batch_.data(), batch_.size()), batch_.size());
  head_ += sent;
  if (empty()) {
    clear();
  } else if (sent > 0) {
    // The rest moves to the front, so the storage does not creep.
    const std::size_t from = entries_[head_].offset;
    std::memmove(bytes_.data(), bytes_.data() + from, used_ - from);
    used_ -= from;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
    // Offsets follow the moved bytes: with lengths 100, 200 and 50 and one sent, from is 100 and
    // offsets 100 and 300 become 0 and 200.
    for (Entry& entry : entries_) entry.offset -= from;
    head_ = 0;
  }
  return sent;
}

void DatagramOutbox::clear() {
  used_ = 0;
  entries_.clear();
  head_ = 0;
}
