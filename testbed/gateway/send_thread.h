// A thread of its own that runs the jobs posted to it one at a time, in
// the order they were posted: the sealed datagrams of the ICE link are
// sealed on one and leave through another, so that sealing them and the
// system's send no longer take the loop thread's time. post() waits while
// maxQueued jobs are waiting, so the loop never runs far ahead of the
// link; drain() returns once every job posted so far has returned.
// Invariants: a job never posts to or drains its own thread; the
// destructor runs what was posted, then ends the thread.
#ifndef TESTBED_GATEWAY_SEND_THREAD_H_
#define TESTBED_GATEWAY_SEND_THREAD_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace gateway {

class SendThread {
 public:
  explicit SendThread(size_t maxQueued);
  ~SendThread();
  SendThread(const SendThread&) = delete;
  SendThread& operator=(const SendThread&) = delete;

  void post(std::function<void()> job);
  void drain();

 private:
  void work();

  const size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Under mutex_.
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job taken off jobs_ has not returned yet
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_SEND_THREAD_H_
