/*
 * Checks watches on file descriptors: which condition they report, on which thread, how often, and
 * how they end. Most tests build a SocketPair, arm a watch on its first end, make that end ready
 * by writing to the second, and then poll a shared record until the loop thread has filled it in.
 * A callback that returns false ends its watch, and the destroy notification is the signal that
 * this has happened. Checks that no call comes rely on a short sleep, since there is no event to
 * wait for.
 */
#include "tarnwick/mainloop/giochannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "loop_thread.h"
#include "tarnwick/mainloop/gmain.h"

namespace {

using looptest::LoopThread;
using looptest::waitFor;

// A connected pair of non-blocking stream sockets, closed at the end.
struct SocketPair {
  // EXPECT is used because the ASSERT macros contain a return statement that a constructor does
  // not accept.
  SocketPair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  // Starting at -1 lets the destructor skip both ends if socketpair fails. A test that closes an
  // end itself must put -1 back here.
  int fds[2] = {-1, -1};
};

// The loop thread writes the atomic fields while the test thread polls them. The fields
// loop_thread and keep are plain because they are set before the source is attached and only read
// afterwards.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<unsigned> condition{0};
  std::atomic<bool> on_loop_thread{false};
  std::atomic<bool> notified{false};
  std::thread::id loop_thread;
  bool keep = false;
};

// The call count is raised last, so a test that sees the new count also sees the condition and
// thread stored for that call.
bool record(GIOChannel*, GIOCondition condition, void* user) {
  Seen* seen = static_cast<Seen*>(user);
  seen->condition = condition;
  seen->on_loop_thread = std::this_thread::get_id() == seen->loop_thread;
  ++seen->calls;
  return seen->keep;
}

// Watches fd for the mask on the loop's context; returns the watch with the
// caller's reference and drops the caller's channel reference.
GSource* watch(LoopThread& loop, int fd, GIOCondition mask, GIOFunc callback, Seen* seen) {
  // Must come before the attach: the callback may run on the loop thread as soon as the source is
  // attached.
  seen->loop_thread = loop.threadId();
  GIOChannel* channel = g_io_channel_unix_new(fd);
  GSource* source = g_io_create_watch(channel, mask);
  g_source_set_callback(source, callback, seen,
                        [](void* user) { static_cast<Seen*>(user)->notified = true; });
  EXPECT_NE(g_source_attach(source, loop.context()), 0u);
  // From here on the watch itself has to keep the channel alive; the callers never see the
  // channel.
  g_io_channel_unref(channel);
  return source;
}

// Since keep stays false, each watch fires once and ends. Waiting for the notification therefore
// means that the count is final. The error row shows that a mask of G_IO_ERR alone is served as a
// read watch and reports G_IO_IN.
TEST(GIOChannelTest, WatchReportsTheConditionItWasArmedFor) {
  struct Case {
    const char* name;
    GIOCondition mask;
    bool peer_writes;
    GIOCondition reported;
  } cases[] = {
      {"out is armed for writing", G_IO_OUT, false, G_IO_OUT},
      {"in is armed for reading", G_IO_IN, true, G_IO_IN},
      {"error is armed for reading", G_IO_ERR, true, G_IO_IN},
      {"hang-up and priority are ignored", G_IO_IN | G_IO_HUP | G_IO_PRI, true, G_IO_IN},
  };
  LoopThread loop;
  for (const Case& c : cases) {
    SocketPair pair;
    Seen seen;
    GSource* source = watch(loop, pair.fds[0], c.mask, record, &seen);
    // The write watch skips this part: a fresh socket is writable at once, so it may fire without
    // any help from the peer.
    if (c.peer_writes) {
      // Nothing to read yet: an in watch must stay quiet.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(seen.calls.load(), 0) << c.name;
      ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
    }
    ASSERT_TRUE(waitFor([&] { return seen.notified.load(); })) << c.name;
    EXPECT_EQ(seen.calls.load(), 1) << c.name;
    EXPECT_EQ(seen.condition.load(), c.reported) << c.name;
    EXPECT_TRUE(seen.on_loop_thread.load()) << c.name;
    g_source_unref(source);
  }
}

TEST(GIOChannelTest, ReadWatchKeepsReportingWhileItReturnsTrue) {
  LoopThread loop;
  SocketPair pair;
  struct Reader {
    int fd;
    std::string data;
    std::atomic<int> calls{0};
  } reader{pair.fds[0], {}, {}};
  GIOChannel* channel = g_io_channel_unix_new(pair.fds[0]);
  GSource* source = g_io_create_watch(channel, G_IO_IN);
  GIOFunc on_readable = [](GIOChannel*, GIOCondition, void* user) {
    Reader* r = static_cast<Reader*>(user);
    char buffer[16];
    // The socket is non-blocking, so the loop drains it and stops when read returns -1 for lack of
    // data. On a blocking descriptor it would hang the loop thread.
    ssize_t n;
    while ((n = read(r->fd, buffer, sizeof buffer)) > 0) r->data.append(buffer, static_cast<size_t>(n));
    ++r->calls;
    return true;
  };
  // The general form with a cast, as C-style callers write it.
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_readable)),
                        &reader, nullptr);
  ASSERT_NE(g_source_attach(source, loop.context()), 0u);
  // Each chunk is awaited before the next is written. Otherwise one callback could drain two
  // chunks and the count would fall short of i + 1.
  for (int i = 0; i < 3; ++i) {
    std::string chunk = "chunk" + std::to_string(i) + ";";
    ASSERT_EQ(write(pair.fds[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    ASSERT_TRUE(waitFor([&] { return reader.calls.load() == i + 1; }));
  }
  g_source_destroy(source);
  // The string has no lock of its own, so it is compared on the thread that appends to it.
  loop.runOnLoop([&] { EXPECT_EQ(reader.data, "chunk0;chunk1;chunk2;"); });
  // Destroyed: more data brings no call.
  ASSERT_EQ(write(pair.fds[1], "late", 4), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // An empty task makes the test wait for the loop thread once more before it reads the final
  // count.
  loop.runOnLoop([] {});
  EXPECT_EQ(reader.calls.load(), 3);
  g_source_unref(source);
  g_io_channel_unref(channel);
}

TEST(GIOChannelTest, DescriptorClosedBehindTheWatchEndsItWithoutACall) {
  LoopThread loop;
  SocketPair pair;
  // A duplicate keeps the socket open, so the poller still reports it under
  // the closed number.
  int duplicate = dup(pair.fds[0]);
  ASSERT_GE(duplicate, 0);
  Seen seen;
  GSource* source = watch(loop, pair.fds[0], G_IO_IN, record, &seen);
  // Closing on the loop thread keeps the close from overlapping a callback there.
  loop.runOnLoop([&] { close(pair.fds[0]); });
  // Without this the destructor would close the number a second time, when it might already belong
  // to another descriptor.
  pair.fds[0] = -1;
  ASSERT_EQ(write(pair.fds[1], "x", 1), 1);
  ASSERT_TRUE(waitFor([&] { return seen.notified.load(); }));
  EXPECT_EQ(seen.calls.load(), 0);
  EXPECT_TRUE(g_source_is_destroyed(source));
  g_source_unref(source);
  close(duplicate);
}

// Attach reports the failure with id 0. The source still carries the creator's reference, so it is
// released in the usual way.
TEST(GIOChannelTest, ChannelWithoutDescriptorCannotBeWatched) {
  LoopThread loop;
  GIOChannel* channel = g_io_channel_unix_new(-1);
  GSource* source = g_io_create_watch(channel, G_IO_IN);
  EXPECT_EQ(g_source_attach(source, loop.context()), 0u);
  g_source_destroy(source);
  g_source_unref(source);
  g_io_channel_unref(channel);
}

TEST(GIOChannelTest, ChannelReleasedFirstThenWatchDestroyed) {
  // The teardown order of the tunnel: channel reference dropped, then the
  // watch destroyed and released, from a thread other than the loop's.
  LoopThread loop;
  SocketPair pair;
  Seen seen;
  // An idle socket stays writable, so this watch keeps firing until it is destroyed.
  seen.keep = true;
  GSource* source = watch(loop, pair.fds[0], G_IO_OUT, record, &seen);
  ASSERT_TRUE(waitFor([&] { return seen.calls.load() > 0; }));
  g_source_destroy(source);
  g_source_unref(source);
  ASSERT_TRUE(waitFor([&] { return seen.notified.load(); }));
  int calls = seen.calls.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One further call is tolerated for a dispatch that was already under way.
  EXPECT_LE(seen.calls.load(), calls + 1);
}

}  // namespace
