// The TCP checksum the gateway sets on the segments it cuts: the field a
// word-by-word big-endian sum over pseudo-header and segment gives, for
// every length a segment's tail may leave (0 to 3 bytes past whole words).
#include "tcp_segment.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The sum as RFC 793 defines it, one big-endian word at a time.
uint32_t referenceSum(const std::vector<uint8_t>& bytes) {
  uint64_t sum = 0;
  for (size_t i = 0; i < bytes.size(); i += 2)
    sum += static_cast<uint32_t>(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum);
}

TEST(TcpChecksum, MatchesTheWordByWordSumForEveryTail) {
  const uint32_t source = htonl(0xc0a80105), destination = htonl(0x7f000001);
  for (size_t length : {20, 21, 22, 23, 24, 25, 1400, 1401, 1402, 1403, 65515}) {
    // Bytes near 0xff carry out of every word; the checksum field itself
    // holds junk the sum must not take.
    std::vector<uint8_t> segment(length);
    for (size_t i = 0; i < length; i++) segment[i] = static_cast<uint8_t>(0xff - (i * 7) % 13);
    gateway::setTcpChecksum(source, destination, segment.data(), length);

    std::vector<uint8_t> summed = {0xc0, 0xa8, 0x01, 0x05, 0x7f, 0x00, 0x00, 0x01, 0, 6,
                                   static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    summed.insert(summed.end(), segment.begin(), segment.end());
    const uint16_t field = static_cast<uint16_t>(segment[16] << 8 | segment[17]);
    summed[12 + 16] = summed[12 + 17] = 0;
    EXPECT_EQ(field, static_cast<uint16_t>(~referenceSum(summed))) << length << " bytes";
    summed[12 + 16] = segment[16];
    summed[12 + 17] = segment[17];
    EXPECT_EQ(referenceSum(summed), 0xffffu) << length << " bytes";
  }
}

}  // namespace
