// Drives testbed-relay with a raw client built here from plain sockets and
// hand-made bytes, and with UDP peers, to check the relay's wire behaviour
// on its own before any real client is pointed at it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/peer_process.h"
#include "support/testbed_relay.h"

namespace {

using testsupport::PeerProcess;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

// Starts the relay as a process of its own and plays both of its neighbours: RawClient talks to it
// over TCP with hand-built messages behind a 2-byte length, and UdpPeer stands at the far end. An
// Allocate gives the client a UDP port on the relay, and a Send request leaves from that port as a
// datagram. Datagrams coming back arrive wrapped as data indications until a Send asking for the
// lock is answered; after that the locked peer's data travels as bare frames. Answers are matched
// by transaction id, and the relay's log is consulted for what the wire does not show.
constexpr uint16_t kAllocate = 0x0003;
// An answer has the request's type with 0x0100 set for success or 0x0110 for an error: a Send,
// 0x0004, is answered by 0x0104 or 0x0114.
constexpr uint16_t kAllocateOk = 0x0103;
constexpr uint16_t kSend = 0x0004;
constexpr uint16_t kSendOk = 0x0104;
constexpr uint16_t kDataIndication = 0x0115;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kUsername = 0x0006;
constexpr uint16_t kErrorCode = 0x0009;
constexpr uint16_t kLifetime = 0x000D;
constexpr uint16_t kCookie = 0x000F;
constexpr uint16_t kDestination = 0x0011;
constexpr uint16_t kPeerAddress = 0x0012;
constexpr uint16_t kData = 0x0013;
// Bit 0 asks for the lock in a Send request and confirms it in the response; a response without
// the lock leaves the attribute out.
constexpr uint16_t kOptions = 0x8001;

std::string be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(static_cast<uint16_t>(v >> 16)) + be16(v & 0xFFFF); }
// The bytes go through uint8_t first, because a signed char such as 0xC6 would otherwise extend
// its sign over the high byte. The caller makes sure that at + 1 is inside the string.
uint16_t get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}
uint32_t get32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(get16(s, at)) << 16) | get16(s, at + 2);
}

// Eight bytes: a zero, family 1 for IPv4, the port and 127.0.0.1. Port 5000 gives 00 01 13 88 7f
// 00 00 01. The explicit lengths are needed because the literals contain zero bytes.
std::string addressValue(int port) {
  return std::string("\x00\x01", 2) + be16(static_cast<uint16_t>(port)) + std::string("\x7f\x00\x00\x01", 4);
}

struct Attr {
  uint16_t type;
  std::string value;
};

// Attributes padded with zero bytes to 4; the length field holds the real
// length.
std::string message(uint16_t type, const std::string& txid, const std::vector<Attr>& attrs) {
  std::string body;
  for (const Attr& a : attrs) {
    body += be16(a.type) + be16(static_cast<uint16_t>(a.value.size())) + a.value;
    // A value of 5 bytes gets 3 bytes of padding; the outer modulo turns the 4 that a value of 8
    // would get into 0.
    body.append((4 - a.value.size() % 4) % 4, '\0');
  }
  // The length covers the attributes with their padding but not the 20 bytes of header, which
  // parse() counts on.
  return be16(type) + be16(static_cast<uint16_t>(body.size())) + txid + body;
}

// The running number fills the first four bytes, so ids differ within one test process and a late
// answer cannot pass for the current one.
std::string newTxid() {
  static int counter = 0;
  std::string id(16, 'T');
  id.replace(0, 4, be32(static_cast<uint32_t>(++counter)));
  return id;
}

// A message read back: type, transaction id and attributes by type.
struct Parsed {
  bool ok = false;
  uint16_t type = 0;
  std::string txid;
  std::map<uint16_t, std::string> attrs;
  bool has(uint16_t t) const { return attrs.count(t) != 0; }
};

// Sets ok only when the header length matches the frame, the attributes end exactly at its end and
// the cookie is right. On a later failure the type, the id and the attributes read so far stay
// filled in, so look at ok before relying on them.
Parsed parse(const std::string& frame) {
  Parsed p;
  if (frame.size() < 20 || get16(frame, 2) + 20u != frame.size()) return p;
  p.type = get16(frame, 0);
  p.txid = frame.substr(4, 16);
  size_t pos = 20;
  while (pos + 4 <= frame.size()) {
    uint16_t t = get16(frame, pos);
    size_t len = get16(frame, pos + 2);
    if (pos + 4 + len > frame.size()) return p;
    // When a type occurs twice, the later value replaces the earlier one.
    p.attrs[t] = frame.substr(pos + 4, len);
    // The length is rounded up to the next multiple of 4, so 5 data bytes take 8. A last attribute
    // without its padding puts pos past the end, and ok stays false.
    pos += 4 + ((len + 3) & ~size_t{3});
  }
  p.ok = pos == frame.size() && p.has(kCookie) && get32(p.attrs[kCookie], 0) == 0x72C64BC6;
  return p;
}

int portOf(const std::string& addressAttr) {
  return addressAttr.size() == 8 ? get16(addressAttr, 2) : -1;
}

using Relay = testsupport::TestbedRelay;

// A TCP client speaking the relay's 2-byte length framing.
class RawClient {
 public:
  // A failed connect leaves fd_ negative, which connected() reports. TCP_NODELAY keeps the kernel
  // from gathering the small writes of the byte-by-byte mode into larger segments.
  explicit RawClient(int port) : fd_(testsupport::connectLoopback(port)) {
    int one = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Sends the bytes in one call or one at a time with short pauses, so that the relay has to put a
  // message together from pieces. A partial send counts as failure, and MSG_NOSIGNAL turns a write
  // to a closed connection into an error instead of a signal that ends the test.
  bool writeRaw(const std::string& bytes, bool byteByByte = false) {
    size_t step = byteByByte ? 1 : bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
      size_t n = std::min(step, bytes.size() - at);
      if (send(fd_, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
      if (byteByByte) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
  }
  bool writeFrame(const std::string& payload, bool byteByByte = false) {
    return writeRaw(be16(static_cast<uint16_t>(payload.size())) + payload, byteByByte);
  }

  // Reads exactly n bytes; false on time-out or end of stream.
  bool readExact(size_t n, std::string* out, int timeoutMs = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buffer_.size() < n) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      pollfd p = {fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      char chunk[70000];
      ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        // Set for an orderly close and for a receive error alike, since a reset also ends the
        // stream.
        eof_ = true;
        return false;
      }
      // Counts the receive calls that brought data, which the split-writes check uses to see that
      // a frame came in pieces.
      ++reads_;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    *out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
  }
  // Length and payload each get the full time, so a call may take twice timeoutMs. If the payload
  // does not come, the length is already consumed and the stream can no longer be read in step.
  bool readFrame(std::string* payload, int timeoutMs = 10000) {
    std::string header;
    return readExact(2, &header, timeoutMs) && readExact(get16(header, 0), payload, timeoutMs);
  }
  // The next frame parsed as a relay message (ok false when it is none).
  Parsed readMessage(int timeoutMs = 10000) {
    std::string frame;
    return readFrame(&frame, timeoutMs) ? parse(frame) : Parsed();
  }
  // True when nothing arrives within the time and the stream is still open.
  bool quietFor(int ms) {
    // poll gives 0 just when the time runs out. A closed connection makes the socket readable, so
    // it counts as not quiet.
    pollfd p = {fd_, POLLIN, 0};
    return buffer_.empty() && poll(&p, 1, ms) == 0;
  }
  // Throws away what still arrives and gives true only when the stream has ended; a relay that
  // goes silent but keeps the connection open gives false.
  bool sawEndOfStream(int timeoutMs = 10000) {
    std::string ignored;
    while (readExact(1, &ignored, timeoutMs)) {
    }
    return eof_;
  }
  int reads() const { return reads_; }

  // Allocates and returns the relayed port (-1 on failure).
  int allocate(const std::vector<Attr>& extra = {}) {
    std::string txid = newTxid();
    std::vector<Attr> attrs = {{kCookie, be32(0x72C64BC6)}, {kUsername, "alice"}};
    attrs.insert(attrs.end(), extra.begin(), extra.end());
    if (!writeFrame(message(kAllocate, txid, attrs))) return -1;
    Parsed r = readMessage();
    if (!r.ok || r.type != kAllocateOk || r.txid != txid || !r.has(kMappedAddress)) return -1;
    last_ = r;
    return portOf(r.attrs[kMappedAddress]);
  }
  const Parsed& lastAllocateResponse() const { return last_; }

  // Sends a Send request; returns its transaction id.
  std::string sendRequest(int peerPort, const std::string& data, bool lock = false) {
    std::string txid = newTxid();
    std::vector<Attr> attrs = {{kCookie, be32(0x72C64BC6)},
                               {kUsername, "alice"},
                               {kDestination, addressValue(peerPort)}};
    if (lock) attrs.push_back({kOptions, be32(1)});
    attrs.push_back({kData, data});
    writeFrame(message(kSend, txid, attrs));
    return txid;
  }

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
  int reads_ = 0;
  Parsed last_;
};

// A UDP socket on 127.0.0.1 standing for the remote peer.
class UdpPeer {
 public:
  UdpPeer() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname then tells which one it was.
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { close(fd_); }
  int port() const { return port_; }
  void sendTo(int port, const std::string& data) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // Receives one datagram; false on time-out.
  bool receive(std::string* data, int* fromPort, int timeoutMs = 10000) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    // Larger than a UDP datagram can be, so a message is not cut without notice.
    std::vector<char> buf(70000);
    sockaddr_in from = {};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    data->assign(buf.data(), static_cast<size_t>(n));
    *fromPort = ntohs(from.sin_port);
    return true;
  }

 private:
  int fd_;
  int port_ = 0;
};

// Seeds keep the two directions apart. Without i >> 8 the bytes would repeat after 256; with it,
// seed 1 gives 7 at index 0 and 8 at index 256, so a shifted or repeated block shows.
std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
  return s;
}

// Tries to bind the port and lets go of it at once. While the relay holds the port the bind fails,
// so this shows from outside whether an allocation is still alive.
bool udpPortIsFree(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return free;
}

TEST(RelayTest, AllocateAnswersWithRelayedAddressAndLifetime) {
  struct Case {
    std::vector<std::string> flags;
    int lifetime;  // -1: attribute absent
  } cases[] = {{{}, 600}, {{"--lifetime=42"}, 42}, {{"--no-lifetime"}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lifetime);
    Relay relay;
    ASSERT_TRUE(relay.start(c.flags)) << relay.log();
    RawClient client(relay.port());
    int relayed = client.allocate();
    ASSERT_GT(relayed, 0);
    const Parsed& r = client.lastAllocateResponse();
    EXPECT_EQ(r.attrs.at(kMappedAddress), addressValue(relayed));
    if (c.lifetime < 0) {
      EXPECT_FALSE(r.has(kLifetime));
    } else {
      ASSERT_TRUE(r.has(kLifetime));
      EXPECT_EQ(get32(r.attrs.at(kLifetime), 0), static_cast<uint32_t>(c.lifetime));
    }
    EXPECT_FALSE(udpPortIsFree(relayed));
    // The request carried no lifetime, hence "absent" in the log even where the response states
    // one; "new" sets a first Allocate apart from a refresh.
    EXPECT_TRUE(relay.waitForLog("allocate lifetime=absent username=alice new relayed 127.0.0.1:" +
                                 std::to_string(relayed)));
  }
}

TEST(RelayTest, RequestsInTheOldPaddingStyleWithIntegrityAreServed) {
  // Old-style writers put the padded length in the length field and pad with
  // spaces, and may add MESSAGE-INTEGRITY; the relay takes what the length
  // field says and does not check credentials.
  Relay relay;
  ASSERT_TRUE(relay.start({}));
  RawClient client(relay.port());
  std::string txid = newTxid();
  // The length is the sum of the three attributes with their 4-byte heads: cookie 4 + 4, username
  // 4 + 8 and integrity 4 + 20, which makes 44.
  std::string request = be16(kAllocate) + be16(8 + 12 + 24) + txid +  //
                        be16(kCookie) + be16(4) + be32(0x72C64BC6) +     //
                        be16(kUsername) + be16(8) + "bob     " +          //
                        be16(0x0008) + be16(20) + std::string(20, '\x5a');
  ASSERT_TRUE(client.writeFrame(request));
  Parsed r = client.readMessage();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.type, kAllocateOk);
  EXPECT_EQ(r.txid, txid);
  int relayed = portOf(r.attrs[kMappedAddress]);
  ASSERT_GT(relayed, 0);
  // The five padding spaces count as part of the name, and the log writes each as a question mark.
  EXPECT_TRUE(relay.waitForLog("username=bob????? new relayed 127.0.0.1:" + std::to_string(relayed)));

  UdpPeer peer;
  std::string send = be16(kSend) + be16(8 + 12 + 12) + newTxid() +  //
                     be16(kCookie) + be16(4) + be32(0x72C64BC6) +   //
                     be16(kDestination) + be16(8) + addressValue(peer.port()) +  //
                     be16(kData) + be16(8) + "12345   ";
  ASSERT_TRUE(client.writeFrame(send));
  std::string got;
  int from = 0;
  ASSERT_TRUE(peer.receive(&got, &from));
  // The length field says 8, so the three spaces are data and have to reach the peer.
  EXPECT_EQ(got, "12345   ");
}

TEST(RelayTest, SendRequestsAndDataIndicationsCarryDatagramsExactly) {
  // 1, 5 and 1457 need three bytes of padding, 127 needs one, and 128 and 8000 need none, so a
  // wrong padding rule shows in both directions.
  const size_t sizes[] = {1, 5, 127, 128, 1457, 8000};
  for (const char* flag : {"", "--split-writes"}) {
    SCOPED_TRACE(flag);
    Relay relay;
    ASSERT_TRUE(relay.start(*flag ? std::vector<std::string>{flag} : std::vector<std::string>{}));
    RawClient client(relay.port());
    int relayed = client.allocate();
    ASSERT_GT(relayed, 0);
    UdpPeer peer;
    for (size_t size : sizes) {
      SCOPED_TRACE(size);
      std::string out = pattern(size, 1);
      std::string txid = client.sendRequest(peer.port(), out);
      std::string got;
      int from = 0;
      // The datagram is read at the peer before the response is read on the TCP side; both have to
      // come, and each socket holds its own until then.
      ASSERT_TRUE(peer.receive(&got, &from));
      EXPECT_EQ(got, out);
      EXPECT_EQ(from, relayed);
      Parsed response = client.readMessage();
      ASSERT_TRUE(response.ok);
      EXPECT_EQ(response.type, kSendOk);
      EXPECT_EQ(response.txid, txid);
      EXPECT_FALSE(response.has(kOptions));

      std::string back = pattern(size, 2);
      peer.sendTo(relayed, back);
      Parsed indication = client.readMessage();
      ASSERT_TRUE(indication.ok);
      EXPECT_EQ(indication.type, kDataIndication);
      EXPECT_EQ(indication.attrs[kPeerAddress], addressValue(peer.port()));
      EXPECT_EQ(indication.attrs[kData], back);
    }
    EXPECT_TRUE(relay.log().find("data indication from 127.0.0.1:" + std::to_string(peer.port()) +
                                 " len=8000") != std::string::npos);
  }
}

TEST(RelayTest, LockSwitchesToRawFramesBothWays) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool delayed;
  } cases[] = {{"immediate", {}, false},
               {"split writes", {"--split-writes"}, false},
               {"delayed lock", {"--lock-delay-ms=1500"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Relay relay;
    ASSERT_TRUE(relay.start(c.flags));
    RawClient client(relay.port());
    int relayed = client.allocate();
    ASSERT_GT(relayed, 0);
    UdpPeer peer;
    UdpPeer other;
    std::string lockTxid = client.sendRequest(peer.port(), "asks for the lock", true);
    std::string got;
    int from = 0;
    ASSERT_TRUE(peer.receive(&got, &from));
    EXPECT_EQ(got, "asks for the lock");
    // With the response held back for 1500 ms, the peer's datagram overtakes it. The indication
    // must therefore be the first message the client reads, with the lock response after it.
    if (c.delayed) {
      // Until the lock response, the peer's data still comes wrapped.
      peer.sendTo(relayed, "before the lock");
      Parsed early = client.readMessage();
      EXPECT_EQ(early.type, kDataIndication);
      EXPECT_EQ(early.attrs[kData], "before the lock");
    }
    Parsed lock = client.readMessage();
    ASSERT_TRUE(lock.ok);
    EXPECT_EQ(lock.type, kSendOk);
    EXPECT_EQ(lock.txid, lockTxid);
    ASSERT_TRUE(lock.has(kOptions));
    EXPECT_EQ(get32(lock.attrs[kOptions], 0) & 1u, 1u);
    std::string peerText = "127.0.0.1:" + std::to_string(peer.port());
    EXPECT_TRUE(relay.waitForLog("lock request peer=" + peerText));
    EXPECT_TRUE(relay.waitForLog("lock response peer=" + peerText));

    for (size_t size : {size_t{1}, size_t{200}, size_t{1457}}) {
      SCOPED_TRACE(size);
      std::string out = pattern(size, 3);
      ASSERT_TRUE(client.writeFrame(out));
      ASSERT_TRUE(peer.receive(&got, &from));
      EXPECT_EQ(got, out);
      EXPECT_EQ(from, relayed);
      std::string back = pattern(size, 4);
      int readsBefore = client.reads();
      peer.sendTo(relayed, back);
      std::string frame;
      ASSERT_TRUE(client.readFrame(&frame));
      EXPECT_EQ(frame, back);
      // A frame of 1457 bytes takes 1459 on the wire, and more than one read shows that it came in
      // pieces. The smaller sizes are not checked for this.
      if (c.flags == std::vector<std::string>{"--split-writes"} && size == 1457) {
        EXPECT_GT(client.reads() - readsBefore, 1);
      }
    }
    // Another peer is not the locked one: its data stays wrapped.
    other.sendTo(relayed, "from elsewhere");
    Parsed wrapped = client.readMessage();
    EXPECT_EQ(wrapped.type, kDataIndication);
    EXPECT_EQ(wrapped.attrs[kPeerAddress], addressValue(other.port()));
    EXPECT_EQ(wrapped.attrs[kData], "from elsewhere");
  }
}

TEST(RelayTest, DropBeforeLockDeliversNothingUntilLocked) {
  Relay relay;
  ASSERT_TRUE(relay.start({"--drop-before-lock"}));
  RawClient client(relay.port());
  int relayed = client.allocate();
  ASSERT_GT(relayed, 0);
  UdpPeer peer;
  client.sendRequest(peer.port(), "hello");
  std::string got;
  int from = 0;
  ASSERT_TRUE(peer.receive(&got, &from));
  EXPECT_EQ(client.readMessage().type, kSendOk);
  peer.sendTo(relayed, "lost");
  // Waiting for the log entry makes sure the datagram was dropped before the lock is asked for;
  // otherwise it could arrive after the lock and be delivered.
  EXPECT_TRUE(relay.waitForLog("dropped before lock from 127.0.0.1:" + std::to_string(peer.port()) +
                               " len=4"));
  std::string lockTxid = client.sendRequest(peer.port(), "lock", true);
  ASSERT_TRUE(peer.receive(&got, &from));
  Parsed lock = client.readMessage();
  EXPECT_EQ(lock.txid, lockTxid);
  EXPECT_TRUE(lock.has(kOptions));
  peer.sendTo(relayed, "kept");
  std::string frame;
  // The next frame after the lock response is "kept", which shows that "lost" was neither
  // delivered earlier nor held back for later.
  ASSERT_TRUE(client.readFrame(&frame));
  EXPECT_EQ(frame, "kept");
}

TEST(RelayTest, AllocationIsReleasedByZeroLifetimeOrDisconnect) {
  for (bool byZeroLifetime : {true, false}) {
    SCOPED_TRACE(byZeroLifetime ? "zero lifetime" : "disconnect");
    Relay relay;
    ASSERT_TRUE(relay.start({}));
    // Held by pointer so that the second round can close the connection in the middle of the test
    // by destroying the client.
    auto client = std::make_unique<RawClient>(relay.port());
    int relayed = client->allocate();
    ASSERT_GT(relayed, 0);
    // A new Allocate on the same connection refreshes the same allocation.
    EXPECT_EQ(client->allocate({{kLifetime, be32(600)}}), relayed);
    EXPECT_TRUE(relay.waitForLog("allocate lifetime=600 username=alice refresh relayed"));
    std::string released = "allocation released relayed 127.0.0.1:" + std::to_string(relayed);
    if (byZeroLifetime) {
      std::string txid = newTxid();
      client->writeFrame(message(
          kAllocate, txid, {{kCookie, be32(0x72C64BC6)}, {kLifetime, be32(0)}, {kUsername, "alice"}}));
      Parsed r = client->readMessage();
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.type, kAllocateOk);
      EXPECT_EQ(r.txid, txid);
      EXPECT_EQ(r.attrs[kLifetime], be32(0));
      EXPECT_TRUE(relay.waitForLog("allocate lifetime=0 username=alice"));
      EXPECT_TRUE(relay.waitForLog(released));
      // Without an allocation Send requests are refused.
      UdpPeer peer;
      std::string sendTxid = client->sendRequest(peer.port(), "x");
      Parsed refused = client->readMessage();
      EXPECT_EQ(refused.type, 0x0114);
      EXPECT_EQ(refused.txid, sendTxid);
      // The value is two zero bytes, then the hundreds and the rest: 4 and 0x25, which is 37, make
      // error 437.
      EXPECT_EQ(refused.attrs[kErrorCode].substr(0, 4), std::string("\0\0\x04\x25", 4));
      // And a later Allocate starts afresh.
      EXPECT_GT(client->allocate(), 0);
    } else {
      client.reset();
      // The relay notices the closed connection on its own time, so the log entry has to be there
      // before the port is tested.
      EXPECT_TRUE(relay.waitForLog(released));
    }
    EXPECT_TRUE(udpPortIsFree(relayed));
  }
}

TEST(RelayTest, AllocationExpiresOnlyWithoutRefresh) {
  Relay relay;
  ASSERT_TRUE(relay.start({"--lifetime=2"}));
  RawClient client(relay.port());
  int relayed = client.allocate();
  ASSERT_GT(relayed, 0);
  // Refreshing every 300 ms for 4 seconds keeps an allocation of 2 seconds alive well past its
  // first end. When the loop stops, the last refresh runs out and the expiry appears in the log.
  auto until = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(client.allocate({{kLifetime, be32(2)}}), relayed);
  }
  EXPECT_EQ(relay.log().find("expired"), std::string::npos);
  EXPECT_TRUE(relay.waitForLog("allocation expired relayed 127.0.0.1:" + std::to_string(relayed)));
  UdpPeer peer;
  client.sendRequest(peer.port(), "late");
  Parsed refused = client.readMessage();
  EXPECT_EQ(refused.type, 0x0114);
  EXPECT_TRUE(udpPortIsFree(relayed));
}

TEST(RelayTest, OversizedFrameComesWholeBeforeTheAllocateResponse) {
  Relay relay;
  ASSERT_TRUE(relay.start({"--oversized-frame"}));
  RawClient client(relay.port());
  std::string txid = newTxid();
  client.writeFrame(message(kAllocate, txid, {{kCookie, be32(0x72C64BC6)}}));
  std::string big;
  ASSERT_TRUE(client.readFrame(&big));
  // 65535 is the largest size the 2-byte length can state. The filler comes ahead of the response,
  // so the client must take it off the stream in full to find its answer.
  EXPECT_EQ(big, std::string(65535, '\xA5'));
  Parsed r = client.readMessage();
  EXPECT_EQ(r.type, kAllocateOk);
  EXPECT_EQ(r.txid, txid);
}

// The relay compares the greeting with these bytes: the test below flips one bit and the
// connection is closed.
const unsigned char kClientHello[72] = {
    0x80, 0x46, 0x01, 0x03, 0x01, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00, 0x80, 0x03,
    0x00, 0x80, 0x07, 0x00, 0xc0, 0x06, 0x00, 0x40, 0x02, 0x00, 0x80, 0x04, 0x00, 0x80, 0x00,
    0x00, 0x04, 0x00, 0xfe, 0xff, 0x00, 0x00, 0x0a, 0x00, 0xfe, 0xfe, 0x00, 0x00, 0x09, 0x00,
    0x00, 0x64, 0x00, 0x00, 0x62, 0x00, 0x00, 0x03, 0x00, 0x00, 0x06, 0x1f, 0x17, 0x0c, 0xa6,
    0x2f, 0x00, 0x78, 0xfc, 0x46, 0x55, 0x2e, 0xb1, 0x83, 0x39, 0xf1, 0xea};
const unsigned char kServerHello[79] = {
    0x16, 0x03, 0x01, 0x00, 0x4a, 0x02, 0x00, 0x00, 0x46, 0x03, 0x01, 0x42, 0x85, 0x45, 0xa7,
    0x27, 0xa9, 0x5d, 0xa0, 0xb3, 0xc5, 0xe7, 0x53, 0xda, 0x48, 0x2b, 0x3f, 0xc6, 0x5a, 0xca,
    0x89, 0xc1, 0x58, 0x52, 0xa1, 0x78, 0x3c, 0x5b, 0x17, 0x46, 0x00, 0x85, 0x3f, 0x20, 0x0e,
    0xd3, 0x06, 0x72, 0x5b, 0x5b, 0x1b, 0x5f, 0x15, 0xac, 0x13, 0xf9, 0x88, 0x53, 0x9d, 0x9b,
    0xe8, 0x3d, 0x7b, 0x0c, 0x30, 0x32, 0x6e, 0x38, 0x4d, 0xa2, 0x75, 0x57, 0x41, 0x6c, 0x34,
    0x5c, 0x00, 0x04, 0x00};

TEST(RelayTest, PseudoTlsHellosPrecedeTheFraming) {
  const std::string hello(reinterpret_cast<const char*>(kClientHello), sizeof(kClientHello));
  for (const char* flag : {"", "--split-writes"}) {
    SCOPED_TRACE(flag);
    Relay relay;
    std::vector<std::string> flags = {"--pseudo-tls"};
    if (*flag) flags.push_back(flag);
    ASSERT_TRUE(relay.start(flags));

    RawClient client(relay.port());
    // The hello in pieces, the first Allocate right behind it.
    ASSERT_TRUE(client.writeRaw(hello.substr(0, 5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string txid = newTxid();
    std::string allocate = message(kAllocate, txid, {{kCookie, be32(0x72C64BC6)}});
    // The remaining 67 bytes of the greeting and the framed Allocate go out in one write. The
    // relay has to take exactly 72 bytes as greeting and treat what follows as the first frame,
    // not throw it away.
    ASSERT_TRUE(client.writeRaw(hello.substr(5) + be16(static_cast<uint16_t>(allocate.size())) +
                                allocate));
    std::string serverHello;
    ASSERT_TRUE(client.readExact(sizeof(kServerHello), &serverHello));
    EXPECT_EQ(serverHello, std::string(reinterpret_cast<const char*>(kServerHello),
                                       sizeof(kServerHello)));
    Parsed r = client.readMessage();
    EXPECT_EQ(r.type, kAllocateOk);
    EXPECT_EQ(r.txid, txid);

    RawClient wrong(relay.port());
    std::string bad = hello;
    bad[40] ^= 1;
    ASSERT_TRUE(wrong.writeRaw(bad));
    EXPECT_TRUE(wrong.sawEndOfStream());
    EXPECT_TRUE(relay.waitForLog("pseudo-tls bad client hello"));
  }
}

TEST(RelayTest, HostileInputIsRefusedAndTheRelayCarriesOn) {
  const std::string cookie = be32(0x72C64BC6);
  std::string txid = newTxid();
  // Frames whose lengths do not add up, or which are no message, get no answer. An intact message
  // with a missing or unusable attribute, or with an unknown type, gets an error response: 400 in
  // general, 440 for a destination that is not IPv4.
  struct Case {
    const char* name;
    std::string frame;
    int errorCode;  // expected error response, 0: none
  } cases[] = {
      {"empty frame", "", 0},
      {"short header", std::string(19, '\0'), 0},
      {"length beyond the frame", be16(kAllocate) + be16(64) + txid + be16(kCookie) + be16(4) + cookie, 0},
      {"attribute beyond the body",
       be16(kAllocate) + be16(8) + txid + be16(kCookie) + be16(200) + cookie, 0},
      {"send without destination", message(kSend, txid, {{kCookie, cookie}, {kData, "x"}}), 400},
      {"send to IPv6",
       message(kSend, txid,
               {{kCookie, cookie}, {kDestination, std::string("\0\x02\x10\x00", 4) + std::string(16, '\1')},
                {kData, "x"}}),
       440},
      {"lifetime of 3 bytes", message(kAllocate, txid, {{kCookie, cookie}, {kLifetime, "abc"}}), 400},
      {"unknown request", message(0x0009, txid, {{kCookie, cookie}}), 400},
      {"garbage of the largest size", std::string(65535, '\xEE'), 0},
  };
  Relay relay;
  ASSERT_TRUE(relay.start({}));
  RawClient client(relay.port());
  // The allocation comes first, so the bad frames meet a connection that is in use but not locked
  // to a peer.
  ASSERT_GT(client.allocate(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.writeFrame(c.frame));
    if (c.errorCode != 0) {
      Parsed r = client.readMessage();
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.type & 0x0110, 0x0110);
      EXPECT_EQ(r.txid, txid);
      ASSERT_GE(r.attrs[kErrorCode].size(), 4u);
      // Hundreds and rest are stored in separate bytes: 4 and 40 make 440.
      EXPECT_EQ(r.attrs[kErrorCode][2] * 100 + r.attrs[kErrorCode][3], c.errorCode);
    } else {
      // Also fails when the relay closes the connection, so silence here means the frame was
      // skipped and the stream is still open.
      EXPECT_TRUE(client.quietFor(100));
    }
  }
  // The connection is still in step: a request written one byte at a time is
  // answered.
  std::string lastTxid = newTxid();
  ASSERT_TRUE(client.writeFrame(message(kAllocate, lastTxid, {{kCookie, cookie}}), true));
  Parsed r = client.readMessage();
  EXPECT_EQ(r.type, kAllocateOk);
  EXPECT_EQ(r.txid, lastTxid);
  // The largest frame was read in full and dropped as data that came without a lock, which is why
  // the next request was still found in step.
  EXPECT_TRUE(relay.waitForLog("raw frame before lock dropped len=65535"));

  // A frame cut off by the end of the connection.
  {
    // Promises 65535 bytes, sends 1000 and closes at the end of the block, leaving the relay with
    // half a frame. A new client must still be served.
    RawClient cut(relay.port());
    ASSERT_TRUE(cut.writeRaw(be16(65535) + std::string(1000, 'z')));
  }
  RawClient fresh(relay.port());
  EXPECT_GT(fresh.allocate(), 0);
  EXPECT_TRUE(relay.running());
}

}  // namespace
