#include "core/http/HTTPClient.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/http/BodyRoom.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPRoute.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"

namespace {

const char kNotFoundText[] = "404 NOT FOUND";
const char kNoSessionText[] = "tunnel cannot carry the request";
// The announced length comes from the network: room for it is made up to
// this at once, and beyond it only as the bytes arrive.
constexpr int64_t kFirstReserve = int64_t{1} << 20;
constexpr std::size_t kGrowthWithinLength = 8;
// A body that filled its first room and keeps to an announcement up to
// this gets the whole announced room in one step: each step in between
// would copy every byte so far into fresh pages. Room is address space
// until bytes land in it, so a peer that stops short costs no memory; the
// bound keeps one lying announcement from asking for more address space
// than a small device can give.
constexpr int64_t kOneStepLength = int64_t{1} << 30;

// Clients sent and not yet destroyed, for cancelAll. Made once and never
// destroyed: a loop thread still ending at process exit may use it.
struct SentClients {
  std::mutex mutex;
  std::unordered_map<const HTTPClient*, std::weak_ptr<HTTPClient>> clients;
};

SentClients& sentClients() {
  static SentClients* sent = new SentClients;
  return *sent;
}

}  // namespace

HTTPClient::HTTPClient(Completion completion, bool streaming)
    : streaming_(streaming),
      completion_(completion ? std::make_shared<const Completion>(std::move(completion)) : nullptr) {}

HTTPClient::~HTTPClient() {
  {
    SentClients& sent = sentClients();
    std::lock_guard<std::mutex> lock(sent.mutex);
    sent.clients.erase(this);
  }
  cancel();
}

void HTTPClient::cancelAll() {
  std::vector<std::weak_ptr<HTTPClient>> clients;
  {
    SentClients& sent = sentClients();
    std::lock_guard<std::mutex> lock(sent.mutex);
    for (const auto& entry : sent.clients) clients.push_back(entry.second);
  }
  // Without the registry's lock: a cancel may drop a client's last holder.
  for (const auto& weak : clients) {
    if (std::shared_ptr<HTTPClient> client = weak.lock()) client->cancel();
  }
}

bool HTTPClient::beginSend() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sent_) throw std::logic_error("HTTPClient can be sent only once");
    sent_ = true;
    if (over_) return false;
  }
  SentClients& sent = sentClients();
  std::lock_guard<std::mutex> lock(sent.mutex);
  sent.clients.emplace(this, weak_from_this());
  return true;
}

void HTTPClient::armWatchdog(float seconds) {
  // Re-arming costs a system call; at download speed pieces come far more
  // often than a tenth of the interval, and a silence is still noticed
  // within that tenth of its time.
  kickSpacing_ = std::min(std::chrono::steady_clock::duration(std::chrono::milliseconds(100)),
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<float>(seconds / 10.0f)));
  WatchdogTimer::start(seconds, shared_from_this());
  // A cancel that slipped in meanwhile found no timer to stop.
  if (isOver()) stop();
}

void HTTPClient::send(std::shared_ptr<HTTPRequest> request, float timeout) {
  std::shared_ptr<HTTPClient> self = shared_from_this();
  std::shared_ptr<HTTPTransport> transport =
      papa::factory<HTTPTransport, std::string, 0>::instance().Create("HTTPTransportDirect");
  if (!beginSend()) return;
  auto session = std::make_shared<HTTPSession>(std::move(request), self, std::weak_ptr<HTTPRoute>());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport_ = transport;
  }
  armWatchdog(timeout > 0.0f ? timeout : kDefaultTimeout);
  try {
    transport->send(session);
  } catch (...) {
    std::shared_ptr<const Completion> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      over_ = true;
      finished_ = true;
      dropped.swap(completion_);
      transport_.reset();
    }
    stop();
    throw;
  }
}

void HTTPClient::sendViaTunnel(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPRoute> tunnel,
                               float timeout) {
  std::shared_ptr<HTTPClient> self = shared_from_this();
  if (!beginSend()) return;
  armWatchdog(timeout > 0.0f ? timeout : kDefaultTimeout);
  std::shared_ptr<HTTPSession> session;
  std::string failure = kNoSessionText;
  try {
    if (tunnel) session = tunnel->send(std::move(request), self);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!session) {
    GlobalEnv::getInstance()->execute([self, failure] { self->fail(failure); });
    return;
  }
  takeEvent(session);
}

void HTTPClient::cancel() {
  std::shared_ptr<const Completion> dropped;
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    over_ = true;
    finished_ = true;
    dropped.swap(completion_);
    transport.swap(transport_);
  }
  stop();
  if (!transport) return;
  if (streaming_) {
    transport->abort();
  } else {
    transport->close();
  }
}

void HTTPClient::pauseReading(bool paused) {
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (over_ || readingPaused_ == paused) return;
    readingPaused_ = paused;
    transport = transport_;
  }
  if (paused) {
    stop();
  } else {
    kick();
  }
  if (transport) transport->pauseReading(paused);
}

bool HTTPClient::isReadingPaused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return readingPaused_;
}

void HTTPClient::errorString(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  setErrorLocked(text);
}

void HTTPClient::setErrorLocked(const std::string& text) {
  errorText_ = text;
  error_ = true;
}

bool HTTPClient::hasError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::string HTTPClient::getErrorText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errorText_;
}

std::shared_ptr<HTTPResponse> HTTPClient::getResponse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

bool HTTPClient::isComplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return complete_;
}

bool HTTPClient::isFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

bool HTTPClient::isOver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return over_;
}

bool HTTPClient::takeEvent(const std::shared_ptr<HTTPSession>& session) {
  std::shared_ptr<HTTPTransport> stray;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!over_) {
      if (!transport_ && session) transport_ = session->getTransport();
      return true;
    }
    // Over before this transport was known to the client (a cancel racing
    // sendViaTunnel): it still carries the session, so end it here.
    if (session) stray = session->getTransport();
  }
  if (stray) stray->abort();
  return false;
}

void HTTPClient::kickWatchdog() {
  if (isReadingPaused()) return;
  const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  if (now - lastKick_ < kickSpacing_) return;
  lastKick_ = now;
  kick();
  if (isOver()) stop();
}

void HTTPClient::bytesArrived(std::shared_ptr<HTTPSession> session, std::size_t) {
  if (takeEvent(session)) kickWatchdog();
}

void HTTPClient::headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) {
  if (!takeEvent(session)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notFound_ = response && response->getStatus() == "404";
    contentLength_ = response ? response->getContentLength() : -1;
    response_ = std::move(response);
  }
  if (!streaming_ && !notFound_ && contentLength_ > 0) {
    body_.reserve(static_cast<std::size_t>(std::min<int64_t>(contentLength_, kFirstReserve)));
  }
}

void HTTPClient::dataReceived(std::shared_ptr<HTTPSession> session, std::string piece) {
  dataReceived(std::move(session), piece.data(), piece.size());
}

void HTTPClient::dataReceived(std::shared_ptr<HTTPSession> session, const char* data, std::size_t length) {
  if (!takeEvent(session)) return;
  bool last = false;
  bool dropBody = false;
  int64_t announced = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropBody = notFound_;
    announced = contentLength_;
    if (notFound_) {
      length = 0;  // a 404's body is not delivered
    } else if (streaming_) {
      streamedBytes_ += static_cast<int64_t>(length);
      // With a known length the piece that reaches it is the last call.
      if (contentLength_ >= 0 && streamedBytes_ >= contentLength_) {
        last = true;
        succeedLocked();
      }
    }
  }
  if (!streaming_ || dropBody) {
    appendBody(data, length, announced);
    return;
  }
  if (length == 0 && !last) return;
  // The piece stays in the transport's buffer, which outlives the call; a
  // reader of getBody has it copied.
  body_.clear();
  piece_ = std::string_view(data, length);
  inPiece_ = true;
  pieceCopied_ = false;
  if (last) release();
  callBack(last);
  inPiece_ = false;
  piece_ = std::string_view();
  body_.clear();
}

const std::string& HTTPClient::getBody() const {
  if (inPiece_ && !pieceCopied_) {
    body_.assign(piece_.data(), piece_.size());
    pieceCopied_ = true;
  }
  return body_;
}

std::string_view HTTPClient::getBodyView() const {
  return inPiece_ ? piece_ : std::string_view(body_);
}

void HTTPClient::appendBody(const char* data, std::size_t length, int64_t announced) {
  std::size_t needed = body_.size() + length;
  if (needed > body_.capacity()) {
    std::size_t grown = std::max(needed, 2 * body_.capacity());
    if (announced > 0 && needed <= static_cast<uint64_t>(announced)) {
      // Keeping to its announced length, the body earns room in larger
      // steps (fewer copies of a large download), never past the
      // announcement, and in proportion to what arrived past kOneStepLength.
      grown = announced <= kOneStepLength
                  ? static_cast<std::size_t>(announced)
                  : std::min(std::max(needed, kGrowthWithinLength * body_.capacity()),
                             static_cast<std::size_t>(announced));
    }
    bodyroom::reserve(&body_, grown);
  }
  body_.append(data, length);
}

void HTTPClient::finished(std::shared_ptr<HTTPSession> session, std::string reason) {
  if (!takeEvent(session)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reason.empty()) {
      setErrorLocked(reason);
      over_ = true;
    } else if (notFound_) {
      setErrorLocked(kNotFoundText);
      over_ = true;
    } else {
      succeedLocked();
    }
  }
  if (streaming_) body_.clear();
  release();
  callBack(true);
}

void HTTPClient::succeedLocked() {
  const std::string status = response_ ? response_->getStatus() : std::string();
  if (status.empty()) {
    setErrorLocked("End of file");
  } else if (status[0] != '2') {
    setErrorLocked(status);
  }
  complete_ = true;
  finished_ = true;
  over_ = true;
}

void HTTPClient::onTimeout() {
  std::shared_ptr<HTTPClient> self = shared_from_this();
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (over_) return;
    setErrorLocked("timeout");
    finished_ = true;
    over_ = true;
    transport.swap(transport_);
  }
  if (transport) transport->abort();
  stop();
  callBack(true);
}

void HTTPClient::fail(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (over_) return;
    setErrorLocked(text);
    over_ = true;
  }
  release();
  callBack(true);
}

void HTTPClient::release() {
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    transport.swap(transport_);
  }
  stop();
  // The transport keeps the connection only when the answer was read to
  // its end; it goes back to its tunnel before the caller hears of it, so
  // a request made in the callable can reuse it.
  if (transport) transport->close();
}

void HTTPClient::callBack(bool last) {
  std::shared_ptr<const Completion> completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (last) {
      completion.swap(completion_);
    } else {
      completion = completion_;
    }
  }
  if (completion) (*completion)(shared_from_this());
}
