// The packet queue between the reader thread and a decoding thread: what
// get answers after each sequence of operations, the byte count the reader
// limits itself by, and blocked getters woken by a put or an abort.
#include "camera/MPEG4PacketQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

constexpr int kOverhead = MPEG4PacketQueue::kNodeOverhead;

// A packet owning a copy of size bytes, each the byte fill.
AVPacket* makePacket(int size, char fill) {
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(av_new_packet(packet, size), 0);
  std::fill(packet->data, packet->data + size, static_cast<uint8_t>(fill));
  packet->pts = fill;
  return packet;
}

struct Step {
  enum Op { kPut, kPutFlush, kAbort, kFlush, kGet } op;
  int size = 0;          // kPut: payload bytes
  char fill = 0;         // kPut: byte value; kGet: expected value of the packet got
  int result = 0;        // kGet: expected answer
  bool flush = false;    // kGet: expected flush marker
  int countAfter = 0;
  int sizeAfter = 0;
};

Step put(int size, char fill, int count, int bytes) { return {Step::kPut, size, fill, 0, false, count, bytes}; }
Step putFlush(int count, int bytes) { return {Step::kPutFlush, 0, 0, 0, false, count, bytes}; }
Step abortQueue(int count, int bytes) { return {Step::kAbort, 0, 0, 0, false, count, bytes}; }
Step flushQueue() { return {Step::kFlush, 0, 0, 0, false, 0, 0}; }
Step get(int result, int size, char fill, int count, int bytes) { return {Step::kGet, size, fill, result, false, count, bytes}; }
Step getFlush(int count, int bytes) { return {Step::kGet, 0, 0, 1, true, count, bytes}; }

TEST(MPEG4PacketQueueTest, AnswersEachSequenceOfOperations) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const int big = 40 * 1024;
  const Case cases[] = {
      {"empty", {get(0, 0, 0, 0, 0)}},
      {"in order",
       {put(10, 'a', 1, 10 + kOverhead), put(20, 'b', 2, 30 + 2 * kOverhead), get(1, 10, 'a', 1, 20 + kOverhead),
        get(1, 20, 'b', 0, 0), get(0, 0, 0, 0, 0)}},
      {"a 40-KB packet is queued whole",
       {put(big, 'x', 1, big + kOverhead), put(5, 'y', 2, big + 5 + 2 * kOverhead),
        get(1, big, 'x', 1, 5 + kOverhead)}},
      {"empty packets count",
       {put(0, 0, 1, kOverhead), put(0, 0, 2, 2 * kOverhead), get(1, 0, 0, 1, kOverhead)}},
      {"the flush marker keeps its place",
       {put(3, 'a', 1, 3 + kOverhead), putFlush(2, 3 + 2 * kOverhead), put(4, 'b', 3, 7 + 3 * kOverhead),
        get(1, 3, 'a', 2, 4 + 2 * kOverhead), getFlush(1, 4 + kOverhead), get(1, 4, 'b', 0, 0)}},
      {"aborted with packets queued",
       {put(10, 'a', 1, 10 + kOverhead), put(big, 'b', 2, big + 10 + 2 * kOverhead),
        abortQueue(2, big + 10 + 2 * kOverhead), get(-1, 0, 0, 2, big + 10 + 2 * kOverhead)}},
      {"flush empties", {put(10, 'a', 1, 10 + kOverhead), putFlush(2, 10 + 2 * kOverhead), flushQueue(),
                         get(0, 0, 0, 0, 0), put(2, 'c', 1, 2 + kOverhead), get(1, 2, 'c', 0, 0)}},
      {"flush keeps the abort",
       {put(10, 'a', 1, 10 + kOverhead), abortQueue(1, 10 + kOverhead), flushQueue(), get(-1, 0, 0, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MPEG4PacketQueue queue;
    AVPacket* got = av_packet_alloc();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      switch (s.op) {
        case Step::kPut: {
          AVPacket* packet = makePacket(s.size, s.fill);
          ASSERT_EQ(queue.put(packet), 0);
          // The queue took the caller's reference, leaving a blank packet.
          EXPECT_EQ(packet->buf, nullptr);
          EXPECT_EQ(packet->size, 0);
          av_packet_free(&packet);
          break;
        }
        case Step::kPutFlush:
          ASSERT_EQ(queue.putFlush(), 0);
          break;
        case Step::kAbort:
          queue.abort();
          break;
        case Step::kFlush:
          queue.flush();
          break;
        case Step::kGet: {
          bool flush = false;
          // Every answer but "empty" comes as well when blocking.
          ASSERT_EQ(queue.get(got, &flush, s.result != 0), s.result);
          if (s.result == 1) {
            EXPECT_EQ(flush, s.flush);
            if (!s.flush) {
              ASSERT_EQ(got->size, s.size);
              EXPECT_EQ(got->pts, s.fill);
              EXPECT_EQ(std::string(reinterpret_cast<char*>(got->data), got->size), std::string(s.size, s.fill));
            }
          }
          break;
        }
      }
      EXPECT_EQ(queue.count(), s.countAfter);
      EXPECT_EQ(queue.size(), s.sizeAfter);
    }
    av_packet_free(&got);
  }
}

// A getter blocked on an empty queue takes the packet put from another
// thread, and one blocked again ends with -1 when the queue is aborted.
TEST(MPEG4PacketQueueTest, BlockedGetWakesForPutAndAbort) {
  MPEG4PacketQueue queue;
  auto getter = std::async(std::launch::async, [&] {
    AVPacket* got = av_packet_alloc();
    bool flush = false;
    std::vector<int> results;
    results.push_back(queue.get(got, &flush, true));
    results.push_back(got->size);
    results.push_back(queue.get(got, &flush, true));
    av_packet_free(&got);
    return results;
  });
  AVPacket* packet = makePacket(7, 'p');
  ASSERT_EQ(queue.put(packet), 0);
  av_packet_free(&packet);
  // The second get blocks until the abort, whenever it comes.
  while (queue.count() != 0) std::this_thread::yield();
  queue.abort();
  ASSERT_EQ(getter.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(getter.get(), (std::vector<int>{1, 7, -1}));
}

}  // namespace
