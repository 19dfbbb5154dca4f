/*
 * Hands AVPackets from one thread to another through a deque under one mutex, moving references
 * rather than copying payload. put and putFlush append a node and wake waiters; get removes the
 * front one and hands its data over. size_ changes under the same lock as nodes_, so the two
 * agree.
 */
#include "camera/MPEG4PacketQueue.h"

extern "C" {
#include <libavcodec/packet.h>
}

MPEG4PacketQueue::MPEG4PacketQueue() = default;

MPEG4PacketQueue::~MPEG4PacketQueue() { flush(); }

int MPEG4PacketQueue::put(AVPacket* packet) {
  AVPacket* taken = av_packet_alloc();
  if (!taken) return -1;
  av_packet_move_ref(taken, packet);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(Node{taken});
    // Read under the lock: once it is released, a getter may have freed taken.
    size_ += taken->size + kNodeOverhead;
  }
  wake_.notify_all();
  return 0;
}

int MPEG4PacketQueue::putFlush() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_.push_back(Node{nullptr});
    size_ += kNodeOverhead;
  }
  wake_.notify_all();
  return 0;
}

int MPEG4PacketQueue::get(AVPacket* packet, bool* flush, bool block) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (block) wake_.wait(lock, [this] { return aborted_ || !nodes_.empty(); });
  if (aborted_) return -1;
  if (nodes_.empty()) return 0;
  Node node = nodes_.front();
  nodes_.pop_front();
  av_packet_unref(packet);
  if (node.packet) {
    // The size must be read before av_packet_move_ref resets the node's packet: a 1000-byte
    // payload added 1076 and must take 1076 off.
    size_ -= node.packet->size + kNodeOverhead;
    av_packet_move_ref(packet, node.packet);
    av_packet_free(&node.packet);
    *flush = false;
  } else {
    size_ -= kNodeOverhead;
    *flush = true;
  }
  return 1;
}

void MPEG4PacketQueue::abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
  }
  wake_.notify_all();
}

void MPEG4PacketQueue::flush() {
  std::deque<Node> nodes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes.swap(nodes_);
    size_ = 0;
  }
  // Frees outside the lock; av_packet_free accepts the null of a flush marker.
  for (Node& node : nodes) av_packet_free(&node.packet);
}

int MPEG4PacketQueue::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(nodes_.size());
}

int MPEG4PacketQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}
