// Which of the client's segments the gateway joins before they enter the
// namespace's kernel, and what the joined packet carries.
#include "segment_coalescer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using gateway::SegmentCoalescer;
using gateway::VnetHeader;

namespace {

const uint8_t kAck = 0x10, kPush = 0x08, kSyn = 0x02, kFin = 0x01;

// The cases below fill this by position, so {2000, 1000, kAck, 8} sets ack to 8 and leaves the
// rest at their defaults; reordering the fields would silently change what those cases test.
struct Segment {
  uint32_t seq;
  size_t payload;
  uint8_t flags = kAck;
  uint32_t ack = 7;
  uint16_t window = 1000;
  uint16_t sourcePort = 40001;
  size_t options = 0;  // bytes of options after the fixed header
};

std::string segmentBytes(const Segment& s) {
  std::string b(20 + s.options, '\0');
  auto put16 = [&](size_t at, uint16_t v) { b[at] = static_cast<char>(v >> 8), b[at + 1] = static_cast<char>(v); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, static_cast<uint16_t>(v >> 16)), put16(at + 2, static_cast<uint16_t>(v)); };
  put16(0, s.sourcePort);
  put16(2, 8080);
  put32(4, s.seq);
  put32(8, s.ack);
  // The header length in 32-bit words goes in the high four bits: 20 bytes give 0x50, and 12 bytes
  // of options give 0x80. The options must therefore be a multiple of 4 bytes.
  b[12] = static_cast<char>(((20 + s.options) / 4) << 4);
  b[13] = static_cast<char>(s.flags);
  put16(14, s.window);
  put16(16, 0xabcd);  // the client's checksum, kept on a segment left alone
  // Each byte depends on its sequence number, so payload joined in the wrong place shows up,
  // unless the shift is a multiple of 256.
  for (size_t i = 0; i < s.payload; i++) b += static_cast<char>((s.seq + i) & 0xff);
  return b;
}

struct Written {
  VnetHeader header;
  std::string packet;
};

// Every segment gets the same address pair, so within a case only sourcePort can make a different
// stream.
std::vector<Written> run(const std::vector<Segment>& segments) {
  std::vector<Written> out;
  SegmentCoalescer c([&](const VnetHeader& h, const std::string& p) { out.push_back({h, p}); });
  const uint32_t source = htonl(0xc6120001), destination = htonl(0x7f000001);
  for (const Segment& s : segments) c.add(source, destination, segmentBytes(s));
  // A segment may still be held in wait for one that continues it; the flush writes it out before
  // the results are compared.
  c.flush();
  EXPECT_FALSE(c.holding());
  return out;
}

// What each written packet carried: segments' payload bytes, the GSO size
// (0: a packet left as it came).
struct Shape {
  size_t payload;
  uint16_t gsoSize;
};

TEST(SegmentCoalescerTest, JoinsOnlyInOrderDataOfOneStreamAlike) {
  const std::vector<Segment> full = {{1000, 1000}, {2000, 1000}, {3000, 600}};
  std::vector<Segment> many;
  // One segment more than may be joined, each starting where the last one ended, so only the count
  // can keep the final 100 bytes apart.
  for (uint32_t i = 0; i < SegmentCoalescer::kMaxJoined + 1; i++) many.push_back({i * 100, 100});
  struct Case {
    const char* name;
    std::vector<Segment> in;
    // Expected packets in the order written. A joined packet takes its first segment's payload as
    // GSO size, and only its last piece may be shorter: 1000 + 1000 + 600 gives {2600, 1000},
    // while 500 followed by 1000 stays as two. In the size bound case four segments make 64000
    // bytes; a fifth would make 80000, more than the 16-bit IP total length can hold.
    std::vector<Shape> out;
  } cases[] = {
      {"in order", full, {{2600, 1000}}},
      {"one alone", {{1000, 1000}}, {{1000, 0}}},
      {"gap", {{1000, 1000}, {2500, 1000}}, {{1000, 0}, {1000, 0}}},
      {"other acknowledgement", {{1000, 1000}, {2000, 1000, kAck, 8}}, {{1000, 0}, {1000, 0}}},
      {"other window", {{1000, 1000}, {2000, 1000, kAck, 7, 999}}, {{1000, 0}, {1000, 0}}},
      {"other stream", {{1000, 1000}, {2000, 1000, kAck, 7, 1000, 40002}}, {{1000, 0}, {1000, 0}}},
      {"short one ends it", {{1000, 1000}, {2000, 500}, {2500, 1000}}, {{1500, 1000}, {1000, 0}}},
      {"longer one", {{1000, 500}, {1500, 1000}}, {{500, 0}, {1000, 0}}},
      {"push joins", {{1000, 1000}, {2000, 1000, kAck | kPush}}, {{2000, 1000}}},
      {"syn between", {{1000, 1000}, {2000, 0, kSyn}, {2000, 1000}}, {{1000, 0}, {0, 0}, {1000, 0}}},
      {"fin with data", {{1000, 1000}, {2000, 1000, kAck | kFin}}, {{1000, 0}, {1000, 0}}},
      {"bare acknowledgement", {{1000, 1000}, {2000, 0}}, {{1000, 0}, {0, 0}}},
      {"options", {{1000, 1000}, {2000, 1000, kAck, 7, 1000, 40001, 12}}, {{1000, 0}, {1000, 0}}},
      {"count bound", many, {{100 * SegmentCoalescer::kMaxJoined, 100}, {100, 0}}},
      {"size bound",
       {{0, 16000}, {16000, 16000}, {32000, 16000}, {48000, 16000}, {64000, 16000}},
       {{64000, 16000}, {16000, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Written> got = run(k.in);
    // Fatal on a mismatch, because the loop below indexes k.out by the position in got.
    ASSERT_EQ(got.size(), k.out.size());
    std::string expected, carried;
    for (const Segment& s : k.in) expected += segmentBytes(s).substr(20 + s.options);
    for (size_t i = 0; i < got.size(); i++) {
      const std::string& p = got[i].packet;
      const VnetHeader& h = got[i].header;
      // 20 bytes of IP header and at least 20 of TCP, which keeps the fixed offsets read below
      // inside the packet.
      ASSERT_GE(p.size(), 40u);
      EXPECT_EQ((static_cast<uint8_t>(p[2]) << 8) | static_cast<uint8_t>(p[3]), static_cast<int>(p.size()));
      // TCP starts at byte 20, so its data offset is at 32; with 12 bytes of options the payload
      // begins at 52.
      const size_t header = 20 + (static_cast<uint8_t>(p[32]) >> 4) * 4u;
      EXPECT_EQ(p.size() - header, k.out[i].payload) << i;
      EXPECT_EQ(h.gsoSize, k.out[i].gsoSize) << i;
      EXPECT_EQ(h.gsoType, k.out[i].gsoSize ? VnetHeader::kGsoTcpV4 : 0) << i;
      EXPECT_EQ(h.flags, k.out[i].gsoSize ? VnetHeader::kNeedsChecksum : 0) << i;
      if (k.out[i].gsoSize == 0) {
        // The checksum is 16 bytes into the TCP header, at 36; a packet left alone still has the
        // value segmentBytes put there.
        EXPECT_EQ(p.substr(36, 2), "\xab\xcd") << i;
      } else {
        // No joined case has options, so the headers are exactly 20 + 20 bytes.
        EXPECT_EQ(h.headerLength, 40);
        EXPECT_EQ(h.checksumStart, 20);
        EXPECT_EQ(h.checksumOffset, 16);
      }
      carried += p.substr(header);
    }
    EXPECT_TRUE(carried == expected);  // every byte once, in order
  }
}

// A joined packet starts at the first segment's sequence number, keeps PSH
// from any of them, and leaves its checksum to the kernel: the field holds
// the pseudo-header's sum over the joined length.
TEST(SegmentCoalescerTest, JoinedPacketCarriesTheFirstSequenceAndThePseudoHeaderSum) {
  // PSH is on the first segment only, so it must survive a last segment without it.
  std::vector<Written> got = run({{5000, 1000, kAck | kPush}, {6000, 200}});
  ASSERT_EQ(got.size(), 1u);
  const std::string& p = got[0].packet;
  uint32_t seq;
  memcpy(&seq, &p[24], 4);
  EXPECT_EQ(ntohl(seq), 5000u);
  EXPECT_EQ(static_cast<uint8_t>(p[33]), kAck | kPush);
  // 198.18.0.1 -> 127.0.0.1, protocol 6, 1220 TCP bytes.
  uint32_t sum = 0xc612 + 0x0001 + 0x7f00 + 0x0001 + 6 + 1220;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // The 1220 is 20 header bytes plus 1000 + 200 of payload. The sum 84446 folds to 18911 (0x49df)
  // and is stored without being complemented.
  EXPECT_EQ((static_cast<uint8_t>(p[36]) << 8) | static_cast<uint8_t>(p[37]), static_cast<int>(sum));
}

}  // namespace
