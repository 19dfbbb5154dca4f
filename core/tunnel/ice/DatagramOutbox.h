// The datagrams a tunnel made during one pass of the loop, waiting to leave
// through its path together (DatagramPath::sendBatch): one system call for
// a burst instead of one per datagram.
//
// Invariants:
// - Datagrams leave in the order they were added; one the path did not take
//   stays at the front, so it is the next one offered (none is lost or
//   overtaken because a batch went out in part).
// - The storage is kept between passes: a steady stream of bursts
//   allocates nothing.
// Not thread-safe: the tunnel's send lock guards it.
#ifndef CORE_TUNNEL_ICE_DATAGRAMOUTBOX_H_
#define CORE_TUNNEL_ICE_DATAGRAMOUTBOX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/tunnel/ice/DatagramPath.h"

class DatagramOutbox {
 public:
  // Room for one datagram of at most `length` bytes at the back, valid until
  // commit; commit(used) adds the first `used` bytes of it.
  std::uint8_t* reserve(std::size_t length);
  void commit(std::size_t used);
  // reserve, copy and commit in one.
  void add(const std::uint8_t* data, std::size_t length);

  // Offers the waiting datagrams to path in order; those it took leave.
  // Returns how many it took.
  std::size_t sendTo(DatagramPath& path);
  std::size_t size() const { return entries_.size() - head_; }
  bool empty() const { return size() == 0; }
  void clear();

 private:
  struct Entry {
    std::size_t offset;
    std::size_t length;
  };
  std::vector<std::uint8_t> bytes_;  // grown, never shrunk; bytes_[0..used_) hold entries
  std::size_t used_ = 0;
  std::vector<Entry> entries_;
  std::size_t head_ = 0;  // entries_[head_..] still wait
  std::vector<OutgoingDatagram> batch_;
};

#endif  // CORE_TUNNEL_ICE_DATAGRAMOUTBOX_H_
