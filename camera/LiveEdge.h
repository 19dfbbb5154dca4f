// LiveEdge: how soon after its time stamp a live stream's data comes in at
// best, from the packets the reader takes in. A packet read as it arrives
// shows the stream's own latency; one read late (a backlog after a stall,
// the packets buffered while the input was probed) only more. So a picture
// shown later than its time plus this offset is behind the live stream by
// the difference.
//
// Invariants:
// - offset is the least now - t over the packets since the last new start,
//   allowed to rise by kDrift of the wall-clock time since that least one
//   was read, so a camera clock slower than ours is no growing lag.
// - A time stamp that steps back (a new start of the stream's times)
//   starts the offset anew from that packet.
// - No offset before the first packet.
//
// Threads: arrived (the reader) and offset (the refresh) from any thread;
// one mutex.
#ifndef CAMERA_LIVEEDGE_H_
#define CAMERA_LIVEEDGE_H_

#include <mutex>
#include <optional>

class LiveEdge {
 public:
  static constexpr double kDrift = 0.01;

  // A packet of time stamp t (seconds) read at wall-clock time now.
  void arrived(double t, double now);
  std::optional<double> offset(double now) const;

 private:
  mutable std::mutex mutex_;
  bool seen_ = false;
  double lastTime_ = 0.0;  // the last packet's t
  double best_ = 0.0;      // the least now - t
  double bestAt_ = 0.0;    // the wall clock when best_ was read
};

#endif  // CAMERA_LIVEEDGE_H_
