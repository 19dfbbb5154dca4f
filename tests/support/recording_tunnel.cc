/*
 * Bytes the relay writes arrive in RecordingConnection::doWrite or Transport::take, are cut into
 * whole RTSP messages by takeMessages, and each message is recorded and then passed to answer().
 * On an ICE tunnel the connection posts the returned replies back to itself; otherwise answer()
 * posts them to the callback of the GET session that send() stored, so the GET has to come before
 * the requests it is to answer. One mutex guards the transcript, the channels, the ended flag and
 * that session, and it is released before a handler or callback is run. Connections and transports
 * refer to the tunnel weakly and drop what is written once it is gone.
 */
#include "support/recording_tunnel.h"

#include <utility>

#include "codec/Base64.h"
#include "core/http/HTTPCallback.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/net/Connection.h"
#include "core/runtime/GlobalEnv.h"

namespace testsupport {

namespace {

void post(std::function<void()> task) { GlobalEnv::getInstance()->execute(std::move(task)); }

// Cuts whole RTSP messages (header block and Content-Length body) off the
// front of buffer.
std::vector<std::string> takeMessages(std::string* buffer) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t end = buffer->find("\r\n\r\n");
    if (end == std::string::npos) break;
    std::size_t body = 0;
    const std::size_t length = buffer->find("Content-Length:");
    // A length found behind this header's end belongs to a later message and counts as no body
    // here. 15 is the length of "Content-Length:", and stoul skips the space after it. With end at
    // 40 and a length of 10, the message takes 40 + 4 + 10 = 54 bytes.
    if (length != std::string::npos && length < end) body = std::stoul(buffer->substr(length + 15));
    // A message whose body is still short stays in the buffer, and the next write completes it.
    if (buffer->size() < end + 4 + body) break;
    out.push_back(buffer->substr(0, end + 4 + body));
    buffer->erase(0, end + 4 + body);
  }
  return out;
}

std::string headerValue(const std::string& message, const std::string& name) {
  // The leading line break ties the match to the start of a header line; its two characters and
  // the two of ": " are the 4 added below.
  const std::size_t at = message.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 4;
  return message.substr(from, message.find("\r\n", from) - from);
}

class RecordingConnection : public Connection {
 public:
  explicit RecordingConnection(const std::shared_ptr<RecordingTunnel>& tunnel)
      : Connection(tunnel), tunnel_(tunnel) {}

  void connect(const std::string& host, const std::string& port, int) override {
    if (auto tunnel = tunnel_.lock()) tunnel->record("connect " + host + ":" + port);
    // Posted tasks hold the connection weakly, so a pending event neither keeps a dropped
    // connection alive nor touches a freed one.
    std::weak_ptr<RecordingConnection> weak = self_;
    post([weak] {
      if (auto self = weak.lock()) self->raiseConnected();
    });
  }
  void close() override { clearEventHandler(); }
  void setSelf(const std::shared_ptr<RecordingConnection>& self) { self_ = self; }

 protected:
  void doWrite(const char* data, int length) override {
    auto tunnel = tunnel_.lock();
    if (!tunnel) return;
    buffer_.append(data, static_cast<std::size_t>(length));
    std::string replies;
    for (const std::string& message : takeMessages(&buffer_)) {
      tunnel->record(message);
      replies += tunnel->answer(message);
    }
    // Read only after the loop, because answer() sets the flag while handling the endAfter
    // request.
    const bool ended = tunnel->ended();
    std::weak_ptr<RecordingConnection> weak = self_;
    post([weak, replies, ended] {
      // The locked pointer is held through both calls, so the connection survives even if onData
      // makes its owner let go. Replies go first, so the last one is seen before the disconnect.
      auto self = weak.lock();
      if (!self) return;
      if (!replies.empty()) self->onData(replies.data(), static_cast<int>(replies.size()));
      if (ended) self->raiseDisconnected();
    });
  }

 private:
  std::weak_ptr<RecordingTunnel> tunnel_;
  std::weak_ptr<RecordingConnection> self_;
  std::string buffer_;
};

}  // namespace

// Records the further bytes of one request (the POST's base64).
class RecordingTunnel::Transport : public HTTPTransport {
 public:
  // The tunnel is held weakly because it owns the GET session, which in turn is given a transport;
  // a strong pointer here would close a cycle. A body passed in takes the same path as later
  // writes.
  Transport(std::weak_ptr<RecordingTunnel> tunnel, std::string body) : tunnel_(std::move(tunnel)) {
    if (!body.empty()) take(body);
  }
  void send(std::shared_ptr<HTTPSession>) override {}
  void setSession(std::shared_ptr<HTTPSession>) override {}
  void close() override {}
  void abort() override {}
  void write(const unsigned char* data, int length) override {
    take(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
  }

 private:
  void take(const std::string& bytes) {
    auto tunnel = tunnel_.lock();
    if (!tunnel) return;
    text_ += bytes;
    // Only whole groups of four characters can be decoded: of 10 characters 8 are decoded now and
    // 2 wait in text_ for the next piece.
    const std::size_t whole = text_.size() / 4 * 4;
    decoded_ += decodeBase64Groups(text_.substr(0, whole));
    text_.erase(0, whole);
    for (const std::string& message : takeMessages(&decoded_)) {
      tunnel->record("decoded " + message);
      // The returned text is not needed here, since answer() itself posts the reply to the GET on
      // a tunnel that is not ICE.
      tunnel->answer(message);
    }
  }

  std::weak_ptr<RecordingTunnel> tunnel_;
  std::string text_;
  std::string decoded_;
};

RecordingTunnel::RecordingTunnel(bool ice, RtspScript script)
    : TunnelViaICESpecific(nullptr, nullptr, nullptr), ice_(ice), script_(std::move(script)) {}

std::vector<std::string> RecordingTunnel::transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transcript_;
}

std::set<std::uint8_t> RecordingTunnel::channelsInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::uint8_t> ids;
  for (const auto& entry : channels_) ids.insert(entry.first);
  return ids;
}

bool RecordingTunnel::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

// The handler is copied under the lock but run without it, because a handler may call
// registerChannel, sendOnChannel or another method that takes the same non-recursive mutex. The
// task owns its copy of the payload, so the pointer is valid only during the call. An unknown id
// is ignored.
void RecordingTunnel::deliverOnChannel(std::uint8_t id, const std::string& payload) {
  ChannelHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    handler = it->second;
  }
  post([handler, id, payload] {
    handler(id, reinterpret_cast<const std::uint8_t*>(payload.data()), static_cast<unsigned>(payload.size()));
  });
}

void RecordingTunnel::record(const std::string& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  transcript_.push_back(entry);
}

void RecordingTunnel::markEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

std::string RecordingTunnel::answer(const std::string& request) {
  const std::string method = request.substr(0, request.find(' '));
  auto it = script_.replies.find(method);
  std::string reply = it == script_.replies.end() ? "RTSP/1.0 501 Not Implemented\r\nCSeq: %CSEQ%\r\n\r\n" : it->second;
  const std::size_t at = reply.find("%CSEQ%");
  if (at != std::string::npos) reply.replace(at, 6, headerValue(request, "CSeq"));
  const bool ending = method == script_.endAfter;
  if (ending) markEnded();
  if (!ice_) {
    std::shared_ptr<HTTPSession> session;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session = getSession_;
    }
    if (session) {
      // Capturing the session keeps it alive until the task has run, while its callback is looked
      // up only then, so a callback removed in the meantime is not called.
      post([session, reply, ending] {
        auto callback = session->getCallback();
        if (!callback) return;
        callback->dataReceived(session, reply);
        if (ending) callback->finished(session, "End of file");
      });
    }
  }
  return reply;
}

std::shared_ptr<HTTPSession> RecordingTunnel::send(std::shared_ptr<HTTPRequest> request,
                                                   std::shared_ptr<HTTPCallback> callback) {
  // Recorded before the transport is made, since a POST's transport decodes the body in its
  // constructor and its "decoded" entries must follow this one.
  record("request " + request->getUser() + ":" + request->getPassword() + "@" +
         std::to_string(request->getLanDeviceId()) + "\n" + request->serialize(false));
  auto session = std::make_shared<HTTPSession>(request, callback, std::weak_ptr<HTTPRoute>(shared_from_this()));
  auto self = std::static_pointer_cast<RecordingTunnel>(shared_from_this());
  if (request->getMethod() == "GET") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A later GET takes over the replies from the earlier one.
      getSession_ = session;
    }
    const std::string header = script_.httpHeader;
    post([session, header] {
      auto callback = session->getCallback();
      if (!callback) return;
      auto response = std::make_shared<HTTPResponse>();
      std::size_t used = 0;
      response->feed(header.data(), header.size(), &used);
      callback->headersReceived(session, response);
    });
  }
  session->setTransport(std::make_shared<Transport>(self, request->getMethod() == "GET" ? "" : request->getBody()));
  return session;
}

void RecordingTunnel::sessionFinished(std::shared_ptr<HTTPSession>) {}

void RecordingTunnel::postAction(std::function<void()> action) { post(std::move(action)); }

std::shared_ptr<Connection> RecordingTunnel::createConnection() {
  auto connection = std::make_shared<RecordingConnection>(std::static_pointer_cast<RecordingTunnel>(shared_from_this()));
  // Without this the weak pointer stays empty and the posted connect event and replies would be
  // dropped silently.
  connection->setSelf(connection);
  return connection;
}

// Gives out the lowest free id from 1 to 251, so with 1 and 3 in use the next is 2, and an
// unregistered id is used again. 0 means that all are taken.
std::uint8_t RecordingTunnel::registerChannel(ChannelHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (unsigned id = 1; id <= 251; ++id) {
    if (channels_.count(static_cast<std::uint8_t>(id)) == 0) {
      channels_[static_cast<std::uint8_t>(id)] = std::move(handler);
      return static_cast<std::uint8_t>(id);
    }
  }
  return 0;
}

void RecordingTunnel::unregisterChannel(std::uint8_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.erase(id);
}

void RecordingTunnel::sendOnChannel(std::uint8_t id, const std::uint8_t* data, unsigned length) {
  record("channel " + std::to_string(id) + " " + std::string(reinterpret_cast<const char*>(data), length));
}

// Padding may thus stand in the middle: "QQ==Qg==" gives "AB". A tail of fewer than four
// characters is ignored.
std::string decodeBase64Groups(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at + 4 <= text.size(); at += 4) out += decodeBase64(text.substr(at, 4));
  return out;
}

}  // namespace testsupport
