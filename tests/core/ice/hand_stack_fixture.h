// A client's stream through a datagram tunnel whose device is played by
// segments made by hand: what the stack sends is caught instead of sent,
// so these tests run without root.
#ifndef TESTS_CORE_ICE_HAND_STACK_FIXTURE_H_
#define TESTS_CORE_ICE_HAND_STACK_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ice/tcp_stream_fixture.h"
#include "core/lwip/LwipGlue.h"
#include "lwip/pbuf.h"
#include "core/tunnel/ice/TunnelViaICESpecific.h"

// What one stream handed its handler, in order: each piece's length as
// "data:N", then its end ("disconnected", "error:..."), and the bytes.
class StreamEvents : public ConnectionEventHandler {
 public:
  void error(std::string text) override { add("error:" + text); }
  void disconnected() override { add("disconnected"); }
  void connected() override {}
  void dataReceived(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back("data:" + std::to_string(length));
    bytes_.append(data, static_cast<std::size_t>(length));
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::string bytes_;
};

class HandStackTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(caughtMutex());
      caught().clear();
    }
    auto gateway = std::make_shared<GatewayClient>();
    gateway->setVersion("3.5");
    gateway->atLeastVersion3 = true;
    tunnel_ = std::make_shared<testsupport::DatagramTestTunnel>(nullptr, gateway, nullptr);
    tunnel_->setPortRange(40000, 40064);
    tunnel_->setDeviceType(2);
    tunnel_->setLanAddress(lan_);
    lwipGlueSetOutput(&catchSegment);  // after the tunnel installed its own
  }
  void TearDown() override {
    if (connection_) connection_->close();
    tunnel_->close();
    onLoop([] { return true; });  // the close and the teardown ran
    lwipGlueSetOutput(&TunnelViaICESpecific::lwipOutput);
    connection_.reset();
    tunnel_.reset();
    LoopTest::TearDown();
  }
  // The caught segments from index `from` on.
  static std::vector<std::string> caughtFrom(std::size_t from) {
    std::lock_guard<std::mutex> lock(caughtMutex());
    return std::vector<std::string>(caught().begin() + static_cast<long>(std::min(from, caught().size())),
                                    caught().end());
  }
  // Segments of the device to the stack, handled in one task on the loop.
  void deliver(const std::vector<std::string>& tcp) {
    std::vector<std::string> datagrams;
    for (const std::string& one : tcp) datagrams.push_back(device_.framed(device_.own, one));
    onLoop([&] {
      for (const std::string& datagram : datagrams) {
        tunnel_->onDatagram(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size());
      }
      return true;
    });
  }
  void deliver(const std::string& tcp) { deliver(std::vector<std::string>{tcp}); }
  // Makes connection_, with `events` as its handler when given, and opens
  // it to the device up to its SYN-ACK (clientPort_, clientNext_).
  void openStream(const std::shared_ptr<ConnectionEventHandler>& events = nullptr) {
    connection_ = ConnectionFactory::instance().Create("ice", tunnel_);
    if (events) connection_->setEventHandler(events);
    ASSERT_NO_FATAL_FAILURE(open(&clientPort_, &clientNext_));
  }
  // The device's segment carrying `bytes` at offset `at` of its stream.
  std::string deviceData(std::size_t at, const std::string& bytes) const {
    return device_.segment(lan_, clientPort_, 0x18, device_.isn + 1 + static_cast<std::uint32_t>(at), clientNext_, "",
                           bytes);
  }
  // Opens connection_ to the device up to its SYN-ACK; the client's port
  // and the next sequence number it expects from the device's side.
  void open(std::uint16_t* clientPort, std::uint32_t* clientNext) {
    connection_->connect("198.18.0.2", "8080", 0);
    ASSERT_TRUE(waitUntil([] {
      std::lock_guard<std::mutex> lock(caughtMutex());
      return !caught().empty();
    }));
    const std::string syn = caughtFrom(0).at(0);
    ASSERT_EQ(static_cast<std::uint8_t>(syn[13]) & 0x12, 0x02) << "SYN expected";
    *clientPort = testsupport::HandTcp::be16(syn, 0);
    *clientNext = testsupport::HandTcp::be32(syn, 4) + 1;
    // The device's window (8192 scaled by 16) is wider than any test sends.
    deliver(device_.segment(lan_, *clientPort, 0x12, device_.isn, *clientNext, testsupport::HandTcp::synOptions(),
                            ""));
  }

  const std::uint32_t lan_ = testsupport::HandTcp::addressOf("198.18.0.1");
  testsupport::HandTcp device_{testsupport::HandTcp::addressOf("198.18.0.2"), 8080, 5000, nullptr, nullptr};
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel_;
  std::shared_ptr<Connection> connection_;
  std::uint16_t clientPort_ = 0;
  std::uint32_t clientNext_ = 0;

 private:
  // Segments the stack sent while catchSegment was its output (loop thread).
  static std::mutex& caughtMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& caught() {
    static std::vector<std::string> segments;
    return segments;
  }
  static int catchSegment(pbuf* segment, const ip4_addr_t*) {
    std::string bytes(segment->tot_len, '\0');
    pbuf_copy_partial(segment, &bytes[0], segment->tot_len, 0);
    std::lock_guard<std::mutex> lock(caughtMutex());
    caught().push_back(std::move(bytes));
    return ERR_OK;
  }
};

#endif  // TESTS_CORE_ICE_HAND_STACK_FIXTURE_H_
