// MPEG4PacketQueue: the packets the reader thread demultiplexed for one
// stream, waiting for that stream's decoding thread.
//
// Invariants:
// - Each node owns one AVPacket: put takes over the caller's reference to
//   the data, leaving the caller's packet blank for its next use.
// - size() is the sum over the queued packets of their payload plus
//   kNodeOverhead, so many empty packets still count; a packet larger than
//   any limit the reader keeps is still queued whole.
// - A flush node carries no packet data; the decoder flushes its buffers
//   when it takes one.
// - Once aborted, get answers -1 at once, also with packets still queued;
//   abort wakes every waiter. flush empties the queue but keeps the abort.
//
// Threads: every operation may be called from any thread; one mutex guards
// the list and one condition variable wakes blocked getters.
#ifndef CAMERA_MPEG4PACKETQUEUE_H_
#define CAMERA_MPEG4PACKETQUEUE_H_

#include <condition_variable>
#include <deque>
#include <mutex>

struct AVPacket;

class MPEG4PacketQueue {
 public:
  // Counted per queued packet beside its payload.
  static constexpr int kNodeOverhead = 76;

  MPEG4PacketQueue();
  ~MPEG4PacketQueue();
  MPEG4PacketQueue(const MPEG4PacketQueue&) = delete;
  MPEG4PacketQueue& operator=(const MPEG4PacketQueue&) = delete;

  // Queues packet's reference-counted data (or an empty packet), which the
  // queue takes over; -1 when no node can be made (packet left as it was).
  int put(AVPacket* packet);
  // Queues the flush marker.
  int putFlush();
  // -1 when aborted; 1 with the oldest packet moved into *packet (and
  // *flush telling whether it is the flush marker); 0 when empty and not
  // blocking. Blocking waits for a put or an abort.
  int get(AVPacket* packet, bool* flush, bool block);
  void abort();
  void flush();
  int count() const;
  int size() const;

 private:
  struct Node {
    AVPacket* packet;  // null for the flush marker
  };

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Node> nodes_;
  int size_ = 0;
  bool aborted_ = false;
};

#endif  // CAMERA_MPEG4PACKETQUEUE_H_
