/*
 * Stands in for a request with no server connection of its own: what it is asked comes from stored
 * fields, while most reply steps do nothing. When an inner request is given, body pieces, backlog
 * state and connection events are tied to it. The first error or finished event releases it
 * through detachInner, after which the object answers from its own fields alone.
 */
#include "nas/proxy/InternalHTPGetRequest.h"

#include <utility>

InternalHTPGetRequest::InternalHTPGetRequest() : EvHTPRequest(nullptr) {}

InternalHTPGetRequest::InternalHTPGetRequest(std::shared_ptr<EvHTPRequest> inner)
    : EvHTPRequest(nullptr), inner_(std::move(inner)) {}

InternalHTPGetRequest::~InternalHTPGetRequest() { detachInner(); }

void InternalHTPGetRequest::setErrorCallback(ErrorCallback callback) {
  if (!inner_) return;
  // The inner request holds only a weak link back: it must not keep us.
  std::weak_ptr<EvHTPRequest> weak = weak_from_this();
  inner_->setErrorCallback([weak, callback](unsigned char flags) {
    // Locked before the callback runs, so the object stays alive until detachInner below even if
    // the callback drops the last outside reference.
    std::shared_ptr<EvHTPRequest> self = weak.lock();
    if (callback) callback(flags);
    if (self) static_cast<InternalHTPGetRequest*>(self.get())->detachInner();
  });
}

void InternalHTPGetRequest::setFinishedCallback(FinishedCallback callback) {
  if (!inner_) return;
  std::weak_ptr<EvHTPRequest> weak = weak_from_this();
  inner_->setFinishedCallback([weak, callback] {
    std::shared_ptr<EvHTPRequest> self = weak.lock();
    if (callback) callback();
    if (self) static_cast<InternalHTPGetRequest*>(self.get())->detachInner();
  });
}

void InternalHTPGetRequest::addReplyHeader(const std::string&, const std::string&) {}
void InternalHTPGetRequest::appendReplyBody(const void*, std::size_t) {}
void InternalHTPGetRequest::sendReply(unsigned) {}
void InternalHTPGetRequest::startStreamedReply(unsigned) {}

void InternalHTPGetRequest::sendReplyData(const void* data, std::size_t length) {
  if (!inner_) return;
  inner_->markStretchFetched();
  // Only the bytes reach the inner request; status, headers and the end of the reply are not
  // passed on from here.
  inner_->sendReplyData(data, length);
}

void InternalHTPGetRequest::endStreamedReply() {}

const char* InternalHTPGetRequest::getHeader(const char*) { return nullptr; }

void InternalHTPGetRequest::forEachHeader(const HeaderVisitor& visitor) {
  if (!visitor) return;
  for (const auto& header : headers_) visitor(header.first.c_str(), header.second.c_str());
}

const char* InternalHTPGetRequest::getQueryArgument(const char* name) {
  if (name == nullptr) return nullptr;
  auto found = query_.find(name);
  return found == query_.end() ? nullptr : found->second.c_str();
}

RequestMethod InternalHTPGetRequest::getMethod() { return method_; }

const char* InternalHTPGetRequest::getPath() { return path_.c_str(); }

// Rebuilds the text on each call, in name order because query_ is a map: offset=0 and action=read
// give "?action=read&offset=0". Names and values go in unescaped, and the returned pointer holds
// only until the next call.
const char* InternalHTPGetRequest::getRawQuery() {
  queryText_.clear();
  for (const auto& argument : query_) {
    queryText_ += queryText_.empty() ? "?" : "&";
    queryText_ += argument.first + "=" + argument.second;
  }
  return queryText_.c_str();
}

std::size_t InternalHTPGetRequest::getBodyLength() { return 0; }

std::size_t InternalHTPGetRequest::copyBody(void*, std::size_t) { return 0; }

bool InternalHTPGetRequest::hasRequest() { return inner_ ? inner_->hasRequest() : hasRequest_; }

bool InternalHTPGetRequest::hasReplyStarted() { return inner_ ? inner_->hasReplyStarted() : false; }

void InternalHTPGetRequest::abortReply() {}

bool InternalHTPGetRequest::isReplyBacklogged() { return inner_ ? inner_->isReplyBacklogged() : false; }

void InternalHTPGetRequest::setWritableCallback(std::function<void()> callback) {
  if (inner_) {
    inner_->setWritableCallback(std::move(callback));
  } else if (callback) {
    // Runs inside this call, so the caller's state must be ready before it registers.
    callback();  // nothing holds the bytes back
  }
}

void InternalHTPGetRequest::detachInner() {
  // Emptying the member first makes a second or nested call return early; the local reference
  // keeps the inner request alive while its callbacks are reset.
  std::shared_ptr<EvHTPRequest> inner = std::move(inner_);
  inner_.reset();
  if (!inner) return;
  inner->setErrorCallback(nullptr);
  inner->setFinishedCallback(nullptr);
}
