// PictureRing: the encoded pictures waiting between the video thread, which
// decodes and encodes them, and the refresh on the event loop, which shows
// them in order.
//
// Invariants:
// - At most kSlots pictures wait; the writer waits for room rather than
//   dropping a picture, so a slow display slows the decoding down.
// - The lock guards only the slot bookkeeping: a writer waits for room,
//   encodes without the lock and then pushes, so the loop never waits for
//   an encode. There is one writer, so room found stays room.
// - close wakes the writer and makes waiting and pushing fail from then on;
//   clear drops the waiting pictures and their buffers.
//
// Threads: any thread; one mutex and one condition variable.
#ifndef CAMERA_PICTURERING_H_
#define CAMERA_PICTURERING_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

class PictureRing {
 public:
  static constexpr int kSlots = 4;

  struct Picture {
    double time = 0.0;  // presentation time, seconds
    int width = 0;
    int height = 0;
    std::string png;
  };

  // Waits while the ring is full; false once closed.
  bool waitForRoom();
  // Adds the newest picture; false once closed (the picture is dropped).
  bool push(Picture picture);
  // Takes the oldest picture; false when none waits.
  bool pop(Picture* picture);
  void close();
  void clear();
  int count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<Picture> pictures_;
  bool closed_ = false;
};

#endif  // CAMERA_PICTURERING_H_
