// Bytes a caller streams into a request behind its head, when the server
// challenges that request: the request sent again with credentials carries
// them after its own body, in order and once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http/HTTPCallback.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/http/HTTPTransportDirect.h"
#include "core/registry/factory.h"
#include "support/loop_fixture.h"
#include "support/scripted_server.h"

namespace {

using testsupport::ScriptedReply;
using testsupport::ScriptedServer;

void writeTo(HTTPTransport& transport, const std::string& bytes) {
  transport.write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Records one session's events; once more than the first `mark` bytes of
// the answer have arrived it writes `late` into the transport (from the
// loop thread, in the middle of reading the answer).
class Recorder : public HTTPCallback {
 public:
  Recorder(std::shared_ptr<HTTPTransport> transport, std::size_t mark, std::string late)
      : transport_(std::move(transport)), mark_(mark), late_(std::move(late)) {}

  void headersReceived(std::shared_ptr<HTTPSession>, std::shared_ptr<HTTPResponse> response) override {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = response->getStatus();
  }
  void dataReceived(std::shared_ptr<HTTPSession>, std::string piece) override {
    std::lock_guard<std::mutex> lock(mutex_);
    body_ += piece;
  }
  void finished(std::shared_ptr<HTTPSession>, std::string reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reason_ = reason;
    finished_ = true;
  }
  void bytesArrived(std::shared_ptr<HTTPSession>, std::size_t count) override {
    arrived_ += count;
    if (arrived_ > mark_ && !late_.empty()) {
      std::string late = std::move(late_);
      late_.clear();
      writeTo(*transport_, late);
    }
  }

  std::size_t arrived() const { return arrived_.load(); }
  bool isFinished() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  std::string summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return "status " + status_ + ", body '" + body_ + "', reason '" + reason_ + "'";
  }

 private:
  std::shared_ptr<HTTPTransport> transport_;
  const std::size_t mark_;
  std::string late_;  // loop thread only
  std::atomic<std::size_t> arrived_{0};
  mutable std::mutex mutex_;
  std::string status_, body_, reason_;
  bool finished_ = false;
};

class StreamedChallengeTest : public LoopTest {
 protected:
  // A transport whose connection to server stays open after a first
  // exchange, so that the next request's head is out by the time send
  // returns on the loop.
  std::shared_ptr<HTTPTransport> warmTransport(const ScriptedServer& server) {
    std::shared_ptr<HTTPTransport> transport =
        papa::factory<HTTPTransport, std::string, 0>::instance().Create("HTTPTransportDirect");
    auto warm = std::make_shared<Recorder>(transport, SIZE_MAX, "");
    transport->send(std::make_shared<HTTPSession>(std::make_shared<HTTPRequest>(server.url("/warm"), 0), warm,
                                                  std::weak_ptr<HTTPRoute>()));
    EXPECT_TRUE(eventually([&] { return warm->isFinished(); })) << warm->summary();
    transport->close();
    return transport;
  }

  static std::shared_ptr<HTTPRequest> streamedRequest(const ScriptedServer& server, const std::string& body,
                                                      std::size_t streamed) {
    auto request = std::make_shared<HTTPRequest>(server.url("/stream"), 0);
    request->setUser("viewer");
    request->setPassword("secret");
    request->setBody(body);
    request->setHeader("Content-Length", std::to_string(body.size() + streamed));
    return request;
  }

  // The challenge's head goes out as soon as the request's head is in;
  // its body only once the client (recorder_) has read that head.
  ScriptedReply challengeReply(const std::string& challenge) {
    recorderSet_ = false;
    ScriptedReply r;
    r.prefix = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: " + challenge + "\r\nContent-Length: 4\r\n\r\n";
    r.bytes = "deny";
    r.beforeBody = true;
    const std::size_t head = r.prefix.size();
    r.afterPrefix = [this, head] { eventually([&] { return recorderSet_ && recorder_->arrived() >= head; }); };
    return r;
  }

  // Sends the request on the loop and writes `now` behind its head at once.
  void sendAndStream(const std::shared_ptr<HTTPTransport>& transport, std::shared_ptr<Recorder> recorder,
                     const std::shared_ptr<HTTPRequest>& request, const std::string& now) {
    recorder_ = std::move(recorder);
    recorderSet_ = true;
    auto session = std::make_shared<HTTPSession>(request, recorder_, std::weak_ptr<HTTPRoute>());
    onLoop([&] {
      transport->send(session);
      writeTo(*transport, now);
      return true;
    });
  }

  std::shared_ptr<Recorder> recorder_;
  std::atomic<bool> recorderSet_{false};

  const ScriptedReply warmReply_ = testsupport::makeReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
};

TEST_F(StreamedChallengeTest, ResentRequestCarriesEveryStreamedByte) {
  const std::string basic = "Basic realm=\"cam\"";
  const std::string digest = "Digest realm=\"cam\", nonce=\"5e1f\", qop=\"auth\"";
  const struct {
    std::string name, challenge, scheme;
    bool partAfterChallenge;  // the second part goes in while the challenge's body is read
  } cases[] = {
      {"basic, all before the challenge", basic, "Basic ", false},
      {"basic, part after the challenge", basic, "Basic ", true},
      {"digest, all before the challenge", digest, "Digest ", false},
      {"digest, part after the challenge", digest, "Digest ", true},
  };
  const std::string body = "body:";
  const std::string first = "Zmlyc3QgcGFydA==";
  const std::string second = "c2Vjb25kIHBhcnQ=";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReply challenge = challengeReply(c.challenge);
    ScriptedServer server(
        {warmReply_, challenge, testsupport::makeReply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone")});
    ASSERT_TRUE(server.start());
    std::shared_ptr<HTTPTransport> transport = warmTransport(server);
    auto request = streamedRequest(server, body, first.size() + second.size());
    auto recorder =
        std::make_shared<Recorder>(transport, challenge.prefix.size(), c.partAfterChallenge ? second : "");
    sendAndStream(transport, recorder, request, c.partAfterChallenge ? first : first + second);

    EXPECT_TRUE(eventually([&] { return recorder->isFinished(); })) << recorder->summary();
    EXPECT_EQ(recorder->summary(), "status 200, body 'done', reason ''");
    // The first attempt and the resent one may come on two connections, so
    // the server may record them in either order: exactly one carries the
    // answer to the challenge, and it carries every streamed byte.
    std::vector<std::string> received = server.requests();
    std::vector<std::string> authorised;
    for (const auto& r : received)
      if (r.find("Authorization:") != std::string::npos) authorised.push_back(r);
    ASSERT_EQ(authorised.size(), 1u) << received.size() << " requests";
    const std::string& resent = authorised.front();
    EXPECT_EQ(resent.rfind("POST /stream HTTP/1.1\r\n", 0), 0u) << resent;
    EXPECT_NE(resent.find("\r\nAuthorization: " + c.scheme), std::string::npos) << resent;
    const std::string sent = body + first + second;
    ASSERT_GE(resent.size(), sent.size());
    EXPECT_EQ(resent.substr(resent.size() - sent.size()), sent) << resent;
    transport->abort();
  }
}

// Past the bound nothing is kept: the challenge is the request's answer.
TEST_F(StreamedChallengeTest, TooMuchStreamedHandsTheChallengeOn) {
  ScriptedServer server({warmReply_, challengeReply("Basic realm=\"cam\"")});
  ASSERT_TRUE(server.start());
  std::shared_ptr<HTTPTransport> transport = warmTransport(server);
  const std::string streamed(HTTPTransportDirect::kMaxStreamedKept + 1, 'x');
  auto request = streamedRequest(server, "", streamed.size());
  auto recorder = std::make_shared<Recorder>(transport, SIZE_MAX, "");
  sendAndStream(transport, recorder, request, streamed);
  EXPECT_TRUE(eventually([&] { return recorder->isFinished(); })) << recorder->summary();
  EXPECT_EQ(recorder->summary(), "status 401, body 'deny', reason ''");
  EXPECT_EQ(onLoop([&] { return request->getHeader("authorization"); }), "");
  transport->abort();
}

}  // namespace
