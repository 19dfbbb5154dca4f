// Runs a libevent loop on the calling thread while a blocking client runs
// on a thread of its own, until the client returns: for tests of servers
// on a loop against clients that block.
#ifndef TESTS_SUPPORT_LOOP_BESIDE_CLIENT_H_
#define TESTS_SUPPORT_LOOP_BESIDE_CLIENT_H_

#include <event2/event.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace testsupport {

inline void runLoopBesideClient(event_base* base, const std::function<void()>& client) {
  int done[2];
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  // The client's end is told through a pipe: the loop is not thread-safe.
  event* stop = event_new(
      base, done[0], EV_READ,
      [](evutil_socket_t, short, void* b) { event_base_loopbreak(static_cast<event_base*>(b)); }, base);
  event_add(stop, nullptr);
  std::thread thread([&] {
    client();
    EXPECT_EQ(write(done[1], "x", 1), 1);
  });
  event_base_dispatch(base);
  thread.join();
  event_free(stop);
  close(done[0]);
  close(done[1]);
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_LOOP_BESIDE_CLIENT_H_
