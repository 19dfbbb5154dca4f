/*
 * Checks what can be tested without a peer: which objects the factory makes, how bad arguments are
 * refused, which port texts and reserved names are recognised, and how the resolver answers. Tests
 * that need the loop act first, wait on the handler or a promise, and assert afterwards on the
 * test thread. Pure functions run through tables, where each row prints its input on failure.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/net/connection_fixture.h"
#include "core/net/ConnectionLibeventSecureSocket.h"
#include "core/net/ConnectionLibeventSocket.h"
#include "core/net/HostResolver.h"
#include "core/registry/exception.h"
#include "core/runtime/GlobalEnvNotPresentException.h"

namespace {

struct KeyCase {
  const char* key;
  bool secure;
};

TEST_F(ConnectionTest, KeysMakeTheirClassesAndNothingElse) {
  const std::vector<KeyCase> cases = {{"ConnectionLibeventSocket", false},
                                      {"http", false},
                                      {"telnet", false},
                                      {"ConnectionLibeventSecureSocket", true},
                                      {"https", true}};
  for (const KeyCase& c : cases) {
    std::shared_ptr<Connection> made = make(c.key);
    ASSERT_TRUE(made) << c.key;
    // Both casts have to succeed for the secure keys, so the secure class must stay derived from
    // the plain one.
    EXPECT_NE(dynamic_cast<ConnectionLibeventSocket*>(made.get()), nullptr) << c.key;
    EXPECT_EQ(dynamic_cast<ConnectionLibeventSecureSocket*>(made.get()) != nullptr, c.secure)
        << c.key;
    EXPECT_FALSE(made->getTunnel()) << c.key;
  }
  // Both temporaries live until the comparison is done, so the second object cannot reuse the
  // address of the first and equal pointers would mean a shared object.
  EXPECT_NE(make("http"), make("http"));  // every Create makes a new object
  // Keys match byte for byte: a change of case, a trailing space or an empty key throws instead of
  // falling back to a default class.
  for (const char* key : {"HTTP", "Https", "", "http "}) {
    EXPECT_THROW(make(key), papa::unregistered_creator) << key;
  }
}

TEST_F(ConnectionTest, WriteBeforeConnectIsReportedOnTheLoopAndNotCounted) {
  std::shared_ptr<Connection> connection = make("http");
  auto handler = attachHandler(connection);
  std::uint64_t before = env_->getTrafficTotal();
  connection->write("lost", 4);  // from this thread: the report comes from the loop
  ASSERT_TRUE(handler->waitForEnding());
  // The first error is already recorded here; the extra time lets a second report show up in the
  // exact comparison below.
  settle();
  EXPECT_EQ(handler->events(), std::vector<std::string>{"error:ERROR - bufferevent_write failed"});
  EXPECT_EQ(handler->offLoopCalls(), 0);
  EXPECT_EQ(env_->getTrafficTotal(), before);
}

TEST_F(ConnectionTest, WriteRejectsBadBuffers) {
  std::shared_ptr<Connection> connection = make("http");
  // Argument errors are thrown to the caller at once, unlike the write before connect above, which
  // is reported through the handler.
  EXPECT_THROW(connection->write("x", -1), std::invalid_argument);
  EXPECT_THROW(connection->write(nullptr, 3), std::invalid_argument);
}

TEST(ConnectionWithoutRuntime, ConnectAndWriteNeedTheRuntimeObject) {
  // A plain TEST has no LoopTest fixture behind it, so the key has to be registered here before
  // Create can find it.
  registerConnectionLibeventSocket();
  std::shared_ptr<Connection> connection = ConnectionFactory::instance().Create("http", nullptr);
  EXPECT_THROW(connection->connect("127.0.0.1", "80", 0), GlobalEnvNotPresentException);
  EXPECT_THROW(connection->write("x", 1), GlobalEnvNotPresentException);
  // Nothing was started, so another connect is still the first one.
  EXPECT_THROW(connection->connect("127.0.0.1", "80", 0), GlobalEnvNotPresentException);
}

TEST(PortText, OnlyDecimalNumbersFrom1To65535) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t port;
  };
  // Value and length both matter: "0443" gives 443, while "00000080" is refused although its value
  // is 80. Cut to 16 bits, 65536 would become 0 and 123456 would become 57920, so the range has to
  // be checked before narrowing.
  const std::vector<Case> cases = {
      {"1", true, 1},       {"80", true, 80},     {"0443", true, 443}, {"65535", true, 65535},
      {"0", false, 0},      {"65536", false, 0},  {"99999", false, 0}, {"123456", false, 0},
      {"", false, 0},       {"-1", false, 0},     {"+80", false, 0},   {" 80", false, 0},
      {"80 ", false, 0},    {"80abc", false, 0},  {"0x50", false, 0},  {"00000080", false, 0},
  };
  for (const Case& c : cases) {
    std::uint16_t port = 0;
    EXPECT_EQ(ConnectionLibeventSocket::parsePort(c.text, &port), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST(ReservedNames, InvalidTopLevelDomainInAnySpelling) {
  for (const char* name : {"invalid", "x.invalid", "a.b.INVALID", "Host.Invalid."}) {
    EXPECT_TRUE(HostResolver::isReservedInvalidName(name)) << name;
  }
  // The whole last label has to match: "xinvalid" has no dot before the word, and "." and "" hold
  // no such label.
  for (const char* name : {"localhost", "invalid.example", "xinvalid", "x.invalidx", ".", ""}) {
    EXPECT_FALSE(HostResolver::isReservedInvalidName(name)) << name;
  }
}

TEST_F(ConnectionTest, ResolverAnswersOnTheLoopAndNeverInsideTheCall) {
  struct Case {
    std::string host;
    HostResolver::Outcome outcome;
    const char* address;
  };
  // The explicit length 11 keeps the zero byte and the dot after "localhost". Code that read the
  // host as a C string would stop after 9 characters and resolve it, so the row expects failure.
  const std::vector<Case> cases = {
      {"127.0.0.1", HostResolver::Outcome::kResolved, "127.0.0.1"},
      {"localhost", HostResolver::Outcome::kResolved, "127.0.0.1"},
      {"nothing.invalid", HostResolver::Outcome::kFailed, nullptr},
      {"", HostResolver::Outcome::kFailed, nullptr},
      {std::string("localhost\0.x", 11), HostResolver::Outcome::kFailed, nullptr},
  };
  for (const Case& c : cases) {
    const std::string& host = c.host;
    std::promise<std::pair<HostResolver::Outcome, std::string>> answer;
    bool onLoopThread = false;
    bool inCall = false;
    bool answeredInsideCall = false;
    onLoop([&] {
      inCall = true;
      HostResolver::resolveIPv4(env_, host, [&](HostResolver::Outcome outcome, in_addr address) {
        // Plain bools are enough: they are written before set_value, and the test reads them only
        // after the future is ready.
        onLoopThread = env_->isLoopThread();
        answeredInsideCall = inCall;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        answer.set_value({outcome, text});
      });
      inCall = false;
    });
    // An answer that came before this line is not lost, since the promise keeps its value until
    // the future asks for it.
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready) << host;
    auto result = future.get();
    EXPECT_EQ(result.first, c.outcome) << host;
    if (c.address != nullptr) {
      EXPECT_EQ(result.second, c.address) << host;
    }
    EXPECT_TRUE(onLoopThread) << host;
    EXPECT_FALSE(answeredInsideCall) << host;
  }
}

}  // namespace
