/*
 * Rebuilds a local request as a device request, sends it through the CommClient and hands the
 * answer to the sink or the local request. send starts the first attempt; onReply then feeds each
 * piece to take, which buffers until the reply is complete or has to stream, while onFailure
 * answers, aborts or waits for another attempt. After a successful send the object keeps itself
 * alive through self_, and each ending goes through finish, which releases it. Callbacks into it
 * hold weak references, so one that comes late finds nothing to call.
 */
#include "nas/proxy/HTTPRequestAsyncImplementation.h"

#include <cstring>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "core/comm/CommClient.h"
#include "core/config/LanDevice.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/http/HTTPText.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/ForwardTiming.h"
#include "nas/proxy/HTTPRequestAsyncFactory.h"
#include "nas/proxy/RequestAction.h"
#include "nas/proxy/RequestMethod.h"
#include "nas/reply/ReplySink.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/timer/Timer.h"

namespace {

// Each side frames its own body and manages its own connection.
bool isHopByHop(const std::string& lowerName) {
  // The comparison is exact, so callers pass names in lower case. A dropped content-length comes
  // back only in startStreamingOut.
  static const char* const kNames[] = {"connection", "keep-alive", "transfer-encoding", "content-length",
                                       "te", "trailer", "upgrade", "proxy-connection"};
  for (const char* name : kNames) {
    if (lowerName == name) return true;
  }
  return false;
}

std::string argument(EvHTPRequest& request, const char* name) {
  const char* value = request.getQueryArgument(name);
  return value != nullptr ? value : "";
}

// The three-digit code of a status text; 0 when it is none.
unsigned codeOf(const std::string& status) {
  if (status.size() < 3) return 0;
  unsigned code = 0;
  for (int i = 0; i < 3; ++i) {
    if (status[i] < '0' || status[i] > '9') return 0;
    code = code * 10 + static_cast<unsigned>(status[i] - '0');
  }
  // "206 Partial" gives 2, 20, 206. "099" passes the digit test but gives 99, which is no status,
  // so it counts as none.
  return code >= 100 ? code : 0;
}

// Headers of the local request in arrival order, duplicates joined by ", ".
std::vector<std::pair<std::string, std::string>> collectHeaders(EvHTPRequest& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  // Maps a lower-case name to its place in the vector: "Accept: a" and a later "accept: b" become
  // one entry "a, b" at the first one's position.
  std::map<std::string, std::size_t> index;
  request.forEachHeader([&](const char* name, const char* value) {
    const std::string lower = httptext::lower(name);
    auto found = index.find(lower);
    if (found == index.end()) {
      index[lower] = headers.size();
      headers.emplace_back(lower, value);
    } else {
      headers[found->second].second += std::string(", ") + value;
    }
    // Any other answer would stop the walk and lose the remaining headers.
    return 0;
  });
  return headers;
}

}  // namespace

HTTPRequestAsyncImplementation::HTTPRequestAsyncImplementation(std::shared_ptr<CommClient> client,
                                                               std::shared_ptr<LanDevice> device,
                                                               std::shared_ptr<EvHTPRequest> request)
    : client_(std::move(client)), device_(std::move(device)), request_(std::move(request)) {}

// While self_ is set this cannot run, so it meets only an object whose send never succeeded or one
// that finish already emptied.
HTTPRequestAsyncImplementation::~HTTPRequestAsyncImplementation() {
  if (httpClient_) httpClient_->cancel();
  if (retryTimer_) retryTimer_->stop();
  LoopEnd::withdraw(loopEnd_);
  unhookRequest();
}

std::shared_ptr<HTTPRequest> HTTPRequestAsyncImplementation::buildDeviceRequest(EvHTPRequest& request,
                                                                              uint32_t deviceId) {
  std::string url = std::string(kDeviceBase) + (request.getPath() != nullptr ? request.getPath() : "/");
  const char* query = request.getRawQuery();
  // "a=1" and "?a=1" both end up as "?a=1" after the path; an empty query adds no question mark.
  if (query != nullptr && *query != '\0') url += (query[0] == '?' ? "" : "?") + std::string(query);
  auto out = std::make_shared<HTTPRequest>(url, deviceId);
  const RequestMethod method = request.getMethod();
  if (method == RequestMethod::kPut || method == RequestMethod::kPost) out->setMethod(methodName(method));

  const std::size_t length = request.getBodyLength();
  if (length > 0) {
    std::string body(length, '\0');
    // copyBody may deliver less than announced; the resize cuts off the zero bytes that were not
    // filled.
    body.resize(request.copyBody(&body[0], length));
    out->setBody(body);
  }

  std::string range;
  for (const auto& header : collectHeaders(request)) {
    const std::string& name = header.first;
    // The URL names the device as host, and the body is already held here, so an Expect has
    // nothing left to wait for.
    if (name == "host" || name == "expect" || isHopByHop(name)) continue;
    if (name == "range") range = header.second;
    out->setHeader(name, header.second);  // refuses text that could split the request
  }
  // The client's own connection header was skipped above, so this value stands alone.
  out->setHeader("connection", "keep-alive");
  // After the client's Cookie header, so its own entries cannot wipe ours.
  if (!range.empty()) out->setCookie("RANGE", range);
  out->setCookie("SERVICE", "STEL");
  // Folder operations go out once, also below us in the transport.
  out->setRepeatable(isRepeatable(request));
  return out;
}

bool HTTPRequestAsyncImplementation::isRepeatable(EvHTPRequest& request) {
  const RequestAction action = requestActionOf(request.getQueryArgument("action"));
  const RequestMethod method = request.getMethod();
  // GET alone is not enough: an action outside this list may change something on the device, so it
  // is sent once.
  if (method == RequestMethod::kGet) {
    return action == RequestAction::kRead || action == RequestAction::kThumbnail || action == RequestAction::kProps ||
           action == RequestAction::kStatvfs;
  }
  // A write names its place, so writing it again gives the same file.
  return (method == RequestMethod::kPost || method == RequestMethod::kPut) && action == RequestAction::kWrite &&
         request.getQueryArgument("offset") != nullptr;
}

bool HTTPRequestAsyncImplementation::send() {
  if (!request_ || !request_->hasRequest()) return false;
  if (argument(*request_, "transport") == "stream") streaming_ = true;
  // Counts only the attempts after the first; zero means a silent device is answered with 500
  // straight away.
  retriesLeft_ = isRepeatable(*request_) ? kRetries : 0;
  std::weak_ptr<HTTPRequestAsyncImplementation> weak = weak_from_this();
  // Before the first attempt: a loop that is stopping sends nothing.
  loopEnd_ = LoopEnd::add([weak] {
    if (auto self = weak.lock()) self->onLoopEnd();
  });
  // A zero id means the registration was refused, so there is nothing to withdraw.
  if (loopEnd_ == 0) return false;
  if (!attempt()) {
    LoopEnd::withdraw(loopEnd_);
    loopEnd_ = 0;
    return false;
  }
  // From here the caller may drop its reference; finish ends the self-hold. The request's
  // callbacks are set only now, so a failed start leaves them untouched.
  self_ = shared_from_this();
  request_->setErrorCallback([weak](unsigned char) {
    if (auto self = weak.lock()) self->cancel();
  });
  request_->setFinishedCallback([weak] {
    if (auto self = weak.lock()) self->cancel();
  });
  return true;
}

bool HTTPRequestAsyncImplementation::attempt() {
  if (!request_ || !client_ || !device_) return false;
  std::shared_ptr<HTTPRequest> deviceRequest;
  try {
    // Built anew for each attempt, so a retry reads path, headers and body from the local request
    // again and needs it still attached.
    deviceRequest = buildDeviceRequest(*request_, device_->id);
  } catch (const std::exception&) {
    return false;  // a path or query no request line can carry
  }
  std::weak_ptr<HTTPRequestAsyncImplementation> weak = weak_from_this();
  httpClient_ = client_->sendToLanDevice(
      deviceRequest,
      [weak](std::shared_ptr<HTTPClient> client) {
        if (auto self = weak.lock()) self->onReply(client);
      },
      true);
  return httpClient_ != nullptr;
}

void HTTPRequestAsyncImplementation::onReply(const std::shared_ptr<HTTPClient>& client) {
  // scheduleRetry and finish both reset httpClient_, so a late report from a dropped client no
  // longer matches and is ignored.
  if (client != httpClient_ || !request_) return;
  std::shared_ptr<HTTPResponse> response = client->getResponse();
  // An error reported after the reply arrived whole does not spoil it; only an incomplete one
  // counts as failure.
  if (client->hasError() && !client->isComplete()) {
    onFailure(response);
    return;
  }
  if (!response) return;
  take(response, client->getBodyView());
  // A step inside take may already have ended the forwarding; complete then finds no request, and
  // its steps do nothing.
  if (client->isFinished()) complete(response);
}

void HTTPRequestAsyncImplementation::onFailure(const std::shared_ptr<HTTPResponse>& response) {
  // With a head already out no other status can be sent. streamingOut_ covers a sink that has
  // taken the head while the local request has not started its own reply.
  if (streamingOut_ || request_->hasReplyStarted()) {
    replyAbort();
    finish();
    return;
  }
  const std::string status = response ? response->getStatus() : std::string();
  if (!status.empty()) {
    // Nothing has gone out yet: a broken "206" becomes 502, "404" stays 404, and text without a
    // code becomes 502. A device that sent a status has answered, so it is not asked again.
    const unsigned code = codeOf(status);
    // A 2xx that broke off is no success; any other status goes on alone.
    replyAndFinish(code == 0 || status[0] == '2' ? 502 : code);
    return;
  }
  // Reached only when no status arrived. With two retries left the request goes out twice more
  // before the 500.
  if (retriesLeft_ > 0) {
    --retriesLeft_;
    scheduleRetry();
    return;
  }
  replyAndFinish(500);
}

void HTTPRequestAsyncImplementation::take(const std::shared_ptr<HTTPResponse>& response,
                                          std::string_view piece) {
  if (!streamingOut_) {
    // A body of exactly kWholeLimit is still gathered whole. The sum catches one that outgrows the
    // limit without having announced it. Once streaming has begun it is never undone.
    const int64_t announced = response->getContentLength();
    if (streaming_ || announced > static_cast<int64_t>(kWholeLimit) ||
        buffer_.size() + piece.size() > kWholeLimit) {
      startStreamingOut(response);
    }
  }
  if (!streamingOut_) {
    buffer_ += piece;
    return;
  }
  if (!piece.empty()) replyPiece(piece.data(), piece.size());
  holdBackIfBacklogged();
}

void HTTPRequestAsyncImplementation::startStreamingOut(const std::shared_ptr<HTTPResponse>& response) {
  streamingOut_ = true;
  ReplySink::Headers headers = replyHeaders(*response);
  // replyHeaders dropped the length, and EvHTPRequest goes chunked without one, so it is added
  // back when the device framed the body by length.
  if (response->getBodyKind(false) == HTTPResponse::BodyKind::kLength) {
    headers.emplace_back("Content-Length", std::to_string(response->getContentLength()));
  }
  const unsigned code = codeOf(response->getStatus());
  deliver([&](ReplySink& sink) { sink.replyHead(code != 0 ? code : 502, headers, false); });
  // Bytes gathered earlier go before the current piece: with 10 buffered and 5 arriving, the 10
  // leave here and take sends the 5. The head step may have ended the forwarding, hence the check
  // of request_.
  if (!buffer_.empty() && request_) {
    replyPiece(buffer_.data(), buffer_.size());
    // The swap gives the memory back, which clear() need not do.
    std::string().swap(buffer_);
  }
}

void HTTPRequestAsyncImplementation::complete(const std::shared_ptr<HTTPResponse>& response) {
  if (streamingOut_) {
    replyEnd();
    finish();
    return;
  }
  const ReplySink::Headers headers = replyHeaders(*response);
  const unsigned code = codeOf(response->getStatus());
  // The head goes first even for a whole reply, since the sink needs the status before the pieces.
  // An empty body still passes through replyPiece, with length zero.
  deliver([&](ReplySink& sink) { sink.replyHead(code != 0 ? code : 502, headers, true); });
  replyPiece(buffer_.data(), buffer_.size());
  replyEnd();
  finish();
}

ReplySink::Headers HTTPRequestAsyncImplementation::replyHeaders(const HTTPResponse& response) {
  ReplySink::Headers headers;
  for (const auto& header : response.getHeaders()) {
    if (isHopByHop(header.first)) continue;
    if (header.first == "set-cookie") {
      // Each cookie gets a header of its own, because a cookie's expiry date may contain a comma
      // and a joined line could not be split again.
      for (const std::string& value : response.getHeaderValues("set-cookie")) {
        headers.emplace_back(header.first, value);
      }
      continue;
    }
    headers.emplace_back(header.first, header.second);
  }
  // Counterpart of the RANGE cookie sent with the request: a cookie value "bytes 0-99/500" becomes
  // the content-range header, unless the device sent a real one.
  if (response.getHeader("content-range").empty()) {
    const std::string range = response.getCookie("CONTENT_RANGE");  // cut at its ';'
    if (!range.empty()) headers.emplace_back("content-range", range);
  }
  return headers;
}

void HTTPRequestAsyncImplementation::holdBackIfBacklogged() {
  // The backlog is read from the local request even when a sink takes the pieces. readingPaused_
  // keeps it to one pause and one armed callback at a time.
  if (readingPaused_ || !httpClient_ || !request_ || !request_->isReplyBacklogged()) return;
  readingPaused_ = true;
  httpClient_->pauseReading(true);
  std::weak_ptr<HTTPRequestAsyncImplementation> weak = weak_from_this();
  request_->setWritableCallback([weak] {
    if (auto self = weak.lock()) self->onWritable();
  });
}

void HTTPRequestAsyncImplementation::onWritable() {
  if (!readingPaused_) return;
  // Cleared before reading resumes, so a piece that arrives during the resume can pause it again.
  readingPaused_ = false;
  if (httpClient_) httpClient_->pauseReading(false);
}

void HTTPRequestAsyncImplementation::scheduleRetry() {
  // Dropping the failed client makes onReply ignore anything it still reports.
  httpClient_.reset();
  retryTimer_ = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  std::weak_ptr<HTTPRequestAsyncImplementation> weak = weak_from_this();
  try {
    retryTimer_->start(
        [weak] {
          if (auto self = weak.lock()) self->onRetryTimer();
        },
        ForwardTiming::retrySeconds(), false);
  } catch (const GlobalEnvNotPresentException&) {
    // The runtime is being destroyed: its loop would never fire the timer.
    retryTimer_.reset();
    replyAndFinish(500);
  }
}

// A start that fails here uses up no further retry: the 500 goes out even when retriesLeft_ is
// above zero.
void HTTPRequestAsyncImplementation::onRetryTimer() {
  retryTimer_.reset();
  if (!request_) return;
  // No tunnel by now: the request still gets its answer.
  if (!attempt()) replyAndFinish(500);
}

// No answer and no attempt can come any more: the reply ends broken off
// (a 500 before it started), the sink's exchange with it.
void HTTPRequestAsyncImplementation::onLoopEnd() {
  loopEnd_ = 0;  // LoopEnd has let it go
  if (!request_) return;
  if (httpClient_) httpClient_->cancel();
  // Has to come before finish, which drops the sink and request that deliver needs.
  replyAbort();
  finish();
}

// Sends a bare status without headers or body; valid only while no head has gone out.
void HTTPRequestAsyncImplementation::replyAndFinish(unsigned status) {
  deliver([&](ReplySink& sink) { sink.replyHead(status, {}, true); });
  replyEnd();
  finish();
}

// Without a sink nothing is written to the local request. A repeated call after finish finds every
// member empty and does nothing.
void HTTPRequestAsyncImplementation::cancel() {
  if (httpClient_) httpClient_->cancel();
  // The sink's exchange ends with the forwarding.
  if (sink_) replyAbort();
  finish();
}

void HTTPRequestAsyncImplementation::setReplySink(std::shared_ptr<ReplySink> sink) { sink_ = std::move(sink); }

// Each reply step goes to the sink, else to the request itself. Both are
// held for the step: a step may end this forwarding. A step that raises
// aborts the sink's exchange, and the steps after it go to the request.
template <class Step>
void HTTPRequestAsyncImplementation::deliver(const Step& step) {
  std::shared_ptr<EvHTPRequest> request = request_;
  if (!request) return;
  std::shared_ptr<ReplySink> sink = sink_;
  if (!sink) {
    // Without a sink, an exception from the step passes on to the caller.
    step(static_cast<ReplySink&>(*request));
    return;
  }
  try {
    step(*sink);
  } catch (const std::exception&) {
    // Forgotten before its abort, so a cancel that the abort sets off does not abort the same sink
    // again.
    sink_.reset();
    try {
      sink->replyAbort();
    } catch (const std::exception&) {
      request->abortReply();
    }
  }
}

void HTTPRequestAsyncImplementation::replyPiece(const void* data, std::size_t length) {
  deliver([&](ReplySink& sink) { sink.replyPiece(data, length); });
}

void HTTPRequestAsyncImplementation::replyEnd() {
  deliver([](ReplySink& sink) { sink.replyEnd(); });
}

void HTTPRequestAsyncImplementation::replyAbort() {
  deliver([](ReplySink& sink) { sink.replyAbort(); });
}

void HTTPRequestAsyncImplementation::finish() {
  // Holds the object until this function returns; releasing self_ directly could destroy it while
  // the members below are still in use.
  std::shared_ptr<HTTPRequestAsyncImplementation> keep = std::move(self_);
  self_.reset();
  LoopEnd::withdraw(loopEnd_);
  loopEnd_ = 0;
  httpClient_.reset();
  if (retryTimer_) retryTimer_->stop();
  retryTimer_.reset();
  // Needs request_, so it comes before the reset.
  unhookRequest();
  sink_.reset();
  request_.reset();
  std::string().swap(buffer_);
}

void HTTPRequestAsyncImplementation::unhookRequest() {
  if (!request_) return;
  // The local request may outlive this forwarding, so all three callbacks are taken off it.
  request_->setErrorCallback(nullptr);
  request_->setFinishedCallback(nullptr);
  request_->setWritableCallback(nullptr);
}

void registerHTTPRequestAsyncImplementation() {
  using Registra = papa::registra<HTTPRequestAsync, HTTPRequestAsyncImplementation, std::string, 3,
                                  std::shared_ptr<CommClient>, std::shared_ptr<LanDevice>,
                                  std::shared_ptr<EvHTPRequest>>;
  // The static local registers once, on the first call, and stays until the program ends; later
  // calls change nothing.
  static Registra registration("HTTPRequestAsyncImplementation");
}
