/*
 * Wraps one libevhtp request: gives access to its head and body, and sends its answer either whole
 * or streamed. A whole answer is gathered and sent in one call; a streamed one is started, fed
 * pieces and ended, framed by an announced length or by chunks. request_ is the link to libevhtp.
 * detach() clears it once the answer is handed over, or when libevhtp reports an error or the
 * request's end, and calls made after that send nothing. An observer, if set, hears of start,
 * progress and end, and a writable callback lets a producer pause while too much output is queued.
 */
#include "nas/proxy/EvHTPRequest.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <evhtp/evhtp.h>

#include "nas/proxy/EvhtpHook.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Digits only, 64-bit; -1 otherwise.
int64_t parseLength(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    // Checked before the multiplication, so the next line cannot overflow. INT64_MAX ends in 807:
    // 922337203685477580 followed by the digit 7 still fits, while followed by 8 it exceeds the
    // bound of ...579 and gives -1.
    if (value > (INT64_MAX - (*p - '0')) / 10) return -1;
    value = value * 10 + (*p - '0');
  }
  return value;
}

bufferevent* bevOf(evhtp_request_t* request) {
  evhtp_connection_t* connection = evhtp_request_get_connection(request);
  return connection != nullptr ? evhtp_connection_get_bev(connection) : nullptr;
}

// Counts all that is queued on the connection, and gives 0 when there is no connection left.
std::size_t outputLength(evhtp_request_t* request) {
  bufferevent* bev = bevOf(request);
  return bev != nullptr ? evbuffer_get_length(bufferevent_get_output(bev)) : 0;
}

}  // namespace

EvHTPRequest::EvHTPRequest(evhtp_request* request)
    : request_(request),
      query_(request != nullptr && request->uri != nullptr ? reinterpret_cast<const char*>(request->uri->query_raw)
                                                           : nullptr) {
  // Both hooks are set even with no callback to run: through them the object learns that libevhtp
  // is done with the request and drops its pointer.
  setErrorCallback(nullptr);
  setFinishedCallback(nullptr);
}

EvHTPRequest::~EvHTPRequest() { detach(); }

void EvHTPRequest::replyHead(unsigned status, const Headers& headers, bool whole) {
  // Headers go in before the start, since addReplyHeader ignores them once the reply has started.
  for (const auto& header : headers) addReplyHeader(header.first, header.second);
  wholeReply_ = whole;
  wholeStatus_ = status;
  if (!whole) startStreamedReply(status);
}

void EvHTPRequest::replyPiece(const void* data, std::size_t length) {
  if (wholeReply_) {
    appendReplyBody(data, length);
  } else {
    sendReplyData(data, length);
  }
}

void EvHTPRequest::replyEnd() {
  if (wholeReply_) {
    sendReply(wholeStatus_);
  } else {
    endStreamedReply();
  }
}

void EvHTPRequest::replyAbort() { abortReply(); }

void EvHTPRequest::setErrorCallback(ErrorCallback callback) {
  errorCallback_ = std::move(callback);
  if (request_ == nullptr) return;
  evhtp_request_set_hook(request_, evhtp_hook_on_error,
                         asHook(&EvHTPRequest::onErrorHook), this);
}

void EvHTPRequest::setFinishedCallback(FinishedCallback callback) {
  finishedCallback_ = std::move(callback);
  if (request_ == nullptr) return;
  evhtp_request_set_hook(request_, evhtp_hook_on_request_fini,
                         asHook(&EvHTPRequest::onFinishedHook), this);
}

void EvHTPRequest::addReplyHeader(const std::string& name, const std::string& value) {
  if (request_ == nullptr || replyStarted_) return;
  // The two ones make libevhtp copy name and value, whose memory belongs to the caller.
  evhtp_headers_add_header(request_->headers_out,
                           evhtp_header_new(name.c_str(), value.c_str(), 1, 1));
}

void EvHTPRequest::appendReplyBody(const void* data, std::size_t length) {
  if (request_ == nullptr || replyStarted_ || data == nullptr || length == 0) return;
  evbuffer_add(request_->buffer_out, data, length);
}

void EvHTPRequest::sendReply(unsigned status) {
  if (request_ == nullptr) return;
  // A second status cannot follow the first on the wire, so the running reply is broken off
  // instead.
  if (replyStarted_) {
    abortReply();
    return;
  }
  replyStarted_ = true;
  noteStart(status);
  // Read before the send, which empties buffer_out, and before detach(), so that the observer's
  // end event finds the full body size.
  if (request_->buffer_out != nullptr) streamed_ = static_cast<int64_t>(evbuffer_get_length(request_->buffer_out));
  complete_ = true;
  beforeOutput();
  evhtp_send_reply(request_, static_cast<evhtp_res>(status));
  // An empty reply queues bytes too, so libevhtp's write callback follows.
  detach();
}

void EvHTPRequest::startStreamedReply(unsigned status) {
  if (request_ == nullptr || replyStarted_) return;
  replyStarted_ = true;
  noteStart(status);
  const int64_t length = parseLength(evhtp_header_find(request_->headers_out, "Content-Length"));
  beforeOutput();
  // A reply without a body, such as a 304 or the answer to HEAD, gets an announced length of 0.
  // Pieces sent later are then dropped, and the reply still counts as complete at its end.
  if (!evhtp_response_needs_body(static_cast<evhtp_res>(status), request_->method)) {
    announced_ = 0;
    evhtp_send_reply_start(request_, static_cast<evhtp_res>(status));
  } else if (length >= 0) {
    announced_ = length;
    evhtp_send_reply_start(request_, static_cast<evhtp_res>(status));
  } else {
    // libevhtp's plain start would announce an empty body.
    chunked_ = true;
    evhtp_send_reply_chunk_start(request_, static_cast<evhtp_res>(status));
  }
  bufferevent* bev = bevOf(request_);
  // The write callback now comes when the output has fallen to kLowWater, not only when it is
  // empty, so a waiting producer can refill it in time. detach() sets the mark back.
  if (bev != nullptr) bufferevent_setwatermark(bev, EV_WRITE, kLowWater, 0);
}

void EvHTPRequest::sendReplyData(const void* data, std::size_t length) {
  if (request_ == nullptr || !replyStarted_ || data == nullptr || length == 0) return;
  beforeOutput();
  if (chunked_) {
    evbuffer* piece = evbuffer_new();
    if (piece == nullptr) return;
    if (!replyBlocks_.append(piece, data, length)) {
      evbuffer_free(piece);
      abortReply();
      return;
    }
    evhtp_send_reply_chunk(request_, piece);
    evbuffer_free(piece);
    addStreamed(static_cast<int64_t>(length));
    return;
  }
  // Never past the announced length: the client would read it as the next answer.
  const int64_t room = announced_ - streamed_;
  // With 100 bytes announced and 90 streamed, a piece of 20 is cut to 10. The test for room > 0
  // keeps a negative value from becoming a huge unsigned one.
  const std::size_t count = std::min<std::size_t>(length, room > 0 ? static_cast<std::size_t>(room) : 0);
  if (count == 0) return;
  bufferevent* bev = bevOf(request_);
  if (bev == nullptr) return;
  if (!replyBlocks_.append(bufferevent_get_output(bev), data, count)) {
    abortReply();
    return;
  }
  addStreamed(static_cast<int64_t>(count));
}

// False means that nothing was queued, so the caller can still send the bytes another way; a
// chunked reply and one with no room left end there too. True also covers a length that was cut to
// the room left.
bool EvHTPRequest::sendReplyFile(std::shared_ptr<FILE> file, int64_t offset, int64_t length) {
  bufferevent* bev = request_ != nullptr && replyStarted_ && !chunked_ ? bevOf(request_) : nullptr;
  // Never past the announced length, as above.
  const int64_t count = std::min(length, announced_ - streamed_);
  evbuffer_file_segment* segment = bev != nullptr && file != nullptr && count > 0 && offset >= 0
                                       ? evbuffer_file_segment_new(fileno(file.get()), offset, count, 0)
                                       : nullptr;
  if (segment == nullptr) return false;
  beforeOutput();
  // The segment holds the file (no descriptor of its own to open and close)
  // until its bytes left; a file replaced meanwhile stays the one read.
  evbuffer_file_segment_add_cleanup_cb(
      segment,
      [](const evbuffer_file_segment*, int, void* held) { delete static_cast<std::shared_ptr<FILE>*>(held); },
      new std::shared_ptr<FILE>(std::move(file)));
  // The offset is 0 because it counts from the segment's start, which already lies at the file
  // offset.
  const bool added = evbuffer_add_file_segment(bufferevent_get_output(bev), segment, 0, count) == 0;
  // If the add failed, this drops the last reference, and the cleanup callback releases the file.
  evbuffer_file_segment_free(segment);  // the buffer holds its own reference
  if (!added) return false;
  addStreamed(count);
  return true;
}

// Lets read fill the output buffer directly, which saves a copy. Chunked replies, and a failed
// reservation, take the way through a temporary buffer. read must fill exactly the length it is
// given, as all of it is then sent.
bool EvHTPRequest::sendReplyRead(std::size_t length,
                                 const std::function<bool(void* into, std::size_t length)>& read) {
  bufferevent* bev = request_ != nullptr && replyStarted_ && !chunked_ ? bevOf(request_) : nullptr;
  if (bev != nullptr) {
    // Never past the announced length, as above.
    const int64_t room = announced_ - streamed_;
    const std::size_t count = std::min<std::size_t>(length, room > 0 ? static_cast<std::size_t>(room) : 0);
    // The announced length is used up: read is not called, and this counts as success.
    if (count == 0) return true;
    evbuffer* output = bufferevent_get_output(bev);
    beforeOutput();
    evbuffer_iovec space;
    if (evbuffer_reserve_space(output, static_cast<ev_ssize_t>(count), &space, 1) == 1) {
      if (!read(space.iov_base, count)) return false;  // reserved, never committed: nothing sent
      space.iov_len = count;
      if (evbuffer_commit_space(output, &space, 1) != 0) return false;
      addStreamed(static_cast<int64_t>(count));
      return true;
    }
  }
  std::vector<char> buffer(length);
  if (!read(buffer.data(), length)) return false;
  sendReplyData(buffer.data(), length);
  return true;
}

void EvHTPRequest::addStreamed(int64_t count) {
  // Tells whether this piece crosses a multiple of kProgressBytes. Were that 100, going from 90 to
  // 110 would give 0 and 1, so one event; a piece crossing several multiples also gives just one.
  const bool step = (streamed_ + count) / kProgressBytes > streamed_ / kProgressBytes;
  streamed_ += count;
  if (step && observer_) notify(ReplyEvent::kProgress);
}

void EvHTPRequest::noteStart(unsigned status) {
  status_ = status;
  if (!observer_) return;
  const char* path = getPath();
  // Path, method and action are kept as copies because the end event comes after request_ was
  // cleared, when the getters return nothing.
  observedPath_ = path != nullptr ? path : "";
  observedMethod_ = getMethod();
  const char* action = getQueryArgument("action");
  observedAction_ = action != nullptr ? action : "";
  notify(ReplyEvent::kStarted);
}

void EvHTPRequest::refuse(unsigned status) {
  // Set first, so the observer already sees the refusal in the events that sendReply raises.
  refused_ = true;
  sendReply(status);
}

void EvHTPRequest::reportRefusal(unsigned status) {
  if (request_ == nullptr || replyStarted_) return;
  refused_ = true;
  // Nothing is sent here; only the observer is told. This must be set before detach(), which
  // reports an end only for a started reply.
  replyStarted_ = true;
  complete_ = true;
  noteStart(status);
  detach();
}

void EvHTPRequest::notify(ReplyEvent event) {
  // The copy keeps the observer alive during the call, even though observer_ is cleared for the
  // end event or may be replaced by the observer itself.
  ReplyObserver observer = observer_;
  if (event == ReplyEvent::kEnded) observer_ = nullptr;  // once
  observer(*this, event);
}

void EvHTPRequest::endStreamedReply() {
  if (request_ == nullptr || !replyStarted_) return;
  if (chunked_) {
    complete_ = true;
    beforeOutput();
    evhtp_send_reply_chunk_end(request_);
    detach();
    return;
  }
  // With 80 of 100 announced bytes sent, the client still waits for 20 and would take them from
  // the next answer, so the connection must not be kept alive.
  complete_ = streamed_ == announced_;
  finishAfterFlush(complete_);
}

void EvHTPRequest::abortReply() {
  if (request_ == nullptr) return;
  if (!replyStarted_) {
    // Cleared before sendReply, whose detach() leaves request_ null.
    request_->flags &= ~EVHTP_REQ_FLAG_KEEPALIVE;  // evhtp_request_set_keepalive only sets it
    sendReply(500);
    return;
  }
  finishAfterFlush(false);
}

void EvHTPRequest::finishAfterFlush(bool keepAlive) {
  // Without keep-alive libevhtp closes the connection once the queued bytes have left, which shows
  // the client that the body was cut short.
  if (!keepAlive) request_->flags &= ~EVHTP_REQ_FLAG_KEEPALIVE;
  evhtp_send_reply_end(request_);
  bufferevent* bev = bevOf(request_);
  // libevhtp ends the request in its write callback, which runs only after
  // a write; with nothing queued, run it (deferred: not under our caller).
  if (bev != nullptr && evbuffer_get_length(bufferevent_get_output(bev)) == 0) {
    bufferevent_trigger(bev, EV_WRITE, BEV_TRIG_DEFER_CALLBACKS | BEV_TRIG_IGNORE_WATERMARKS);
  }
  detach();
}

const char* EvHTPRequest::getHeader(const char* name) {
  if (request_ == nullptr || name == nullptr) return nullptr;
  return evhtp_header_find(request_->headers_in, name);
}

void EvHTPRequest::forEachHeader(const HeaderVisitor& visitor) {
  if (request_ == nullptr || !visitor || request_->headers_in == nullptr) return;
  evhtp_kv_t* header;
  TAILQ_FOREACH(header, request_->headers_in, next) {
    if (header->key == nullptr || header->val == nullptr) continue;
    // A visitor ends the walk by returning anything but 0.
    if (visitor(header->key, header->val) != 0) return;
  }
}

const char* EvHTPRequest::getQueryArgument(const char* name) {
  return request_ != nullptr ? query_.find(name) : nullptr;
}

RequestMethod EvHTPRequest::getMethod() {
  if (request_ == nullptr) return RequestMethod::kOther;
  return requestMethodOf(static_cast<int>(evhtp_request_get_method(request_)));
}

const char* EvHTPRequest::getPath() {
  if (request_ == nullptr || request_->uri == nullptr || request_->uri->path == nullptr) return nullptr;
  return request_->uri->path->full;
}

const char* EvHTPRequest::getRawQuery() {
  if (request_ == nullptr || request_->uri == nullptr) return nullptr;
  return reinterpret_cast<const char*>(request_->uri->query_raw);
}

std::size_t EvHTPRequest::getBodyLength() {
  if (request_ == nullptr || request_->buffer_in == nullptr) return 0;
  return evbuffer_get_length(request_->buffer_in);
}

std::size_t EvHTPRequest::copyBody(void* buffer, std::size_t length) {
  if (request_ == nullptr || buffer == nullptr || request_->buffer_in == nullptr) return 0;
  // Copies without draining, so the body can be read again. A shorter body gives a smaller count,
  // and a failure gives 0.
  const ev_ssize_t copied = evbuffer_copyout(request_->buffer_in, buffer, length);
  return copied > 0 ? static_cast<std::size_t>(copied) : 0;
}

bool EvHTPRequest::hasRequest() { return request_ != nullptr; }

bool EvHTPRequest::hasReplyStarted() { return replyStarted_; }

bool EvHTPRequest::isReplyBacklogged() {
  // A producer should stop at this mark and set a writable callback, which runs once the output
  // has dropped below kLowWater.
  return request_ != nullptr && outputLength(request_) >= kHighWater;
}

void EvHTPRequest::setWritableCallback(std::function<void()> callback) {
  // Runs once, after a later write or at detach(), never from within this call. An empty callback
  // cancels the wait.
  writableCallback_ = std::move(callback);
  if (writableCallback_ && request_ != nullptr) armWriteHook();
}

void EvHTPRequest::armWriteHook() {
  evhtp_connection_t* connection = evhtp_request_get_connection(request_);
  if (connection == nullptr) return;
  evhtp_connection_set_hook(connection, evhtp_hook_on_write,
                            asHook(&EvHTPRequest::onWriteHook), this);
  writeHookSet_ = true;
}

void EvHTPRequest::runWritable() {
  std::function<void()> callback;
  // Taken out before it runs, so the callback can set a new one for the next round.
  callback.swap(writableCallback_);
  if (callback) callback();
}

void EvHTPRequest::detach() {
  evhtp_request_t* request = request_;
  if (request == nullptr) return;
  // Cleared before anything else is called: the observer or a callback may call back into this
  // object, and a nested detach() then returns at once.
  request_ = nullptr;
  if (observer_ && replyStarted_) notify(ReplyEvent::kEnded);
  // libevhtp holds a bare pointer to this object in its hooks, which must be gone before the
  // object is.
  evhtp_request_set_hook(request, evhtp_hook_on_error, nullptr, nullptr);
  evhtp_request_set_hook(request, evhtp_hook_on_request_fini, nullptr, nullptr);
  evhtp_connection_t* connection = evhtp_request_get_connection(request);
  if (connection != nullptr) {
    if (writeHookSet_) evhtp_connection_set_hook(connection, evhtp_hook_on_write, nullptr, nullptr);
    bufferevent* bev = evhtp_connection_get_bev(connection);
    if (bev != nullptr) bufferevent_setwatermark(bev, EV_WRITE, 0, 0);
  }
  writeHookSet_ = false;
  // Whoever waits for room must not wait for a request that is gone.
  if (writableCallback_) {
    // The callback may drop the last outside reference, so this one keeps the object until it
    // returns. In the destructor the lock yields null.
    std::shared_ptr<EvHTPRequest> self = weak_from_this().lock();
    runWritable();
  }
}

void EvHTPRequest::onErrorHook(evhtp_request* request, uint8_t flags, void* arg) {
  auto* object = static_cast<EvHTPRequest*>(arg);
  if (object == nullptr || object->request_ != request) return;
  std::shared_ptr<EvHTPRequest> self = object->weak_from_this().lock();
  // The callback is copied and the object held, as the code that runs may release it. detach()
  // comes first, so a waiting producer is woken before the error is reported, and both find no
  // request.
  ErrorCallback callback = object->errorCallback_;
  object->detach();
  if (callback) callback(flags);
}

uint16_t EvHTPRequest::onFinishedHook(evhtp_request* request, void* arg) {
  auto* object = static_cast<EvHTPRequest*>(arg);
  if (object == nullptr || object->request_ != request) return EVHTP_RES_OK;
  std::shared_ptr<EvHTPRequest> self = object->weak_from_this().lock();
  FinishedCallback callback = object->finishedCallback_;
  // Reached only when libevhtp ends a request that this object has not yet detached from; after a
  // reply was sent or ended here, the hook is already gone.
  object->detach();
  if (callback) callback();
  return EVHTP_RES_OK;
}

uint16_t EvHTPRequest::onWriteHook(evhtp_connection* connection, void* arg) {
  auto* object = static_cast<EvHTPRequest*>(arg);
  if (object == nullptr || object->request_ == nullptr ||
      evhtp_request_get_connection(object->request_) != connection) {
    return EVHTP_RES_OK;
  }
  // While more than this is queued, the callback stays stored for a later write.
  if (outputLength(object->request_) < kLowWater && object->writableCallback_) {
    std::shared_ptr<EvHTPRequest> self = object->weak_from_this().lock();
    object->runWritable();
  }
  return EVHTP_RES_OK;
}
