/*
 * Relays each reply step straight to request_ and keeps no reply state of its own. The steps are
 * virtual, so a derived query can intercept one and call the base method to pass it on. Control
 * runs the other way in cancel, which goes to the forwarding set by setAsyncRequest.
 */
#include "cache/Query.h"

#include <utility>

#include "proxy/EvHTPRequest.h"
#include "proxy/HTTPRequestAsync.h"

Query::Query(std::shared_ptr<EvHTPRequest> request, std::shared_ptr<CommClient> client,
             std::shared_ptr<LanDevice> device)
    : client_(std::move(client)), device_(std::move(device)), request_(std::move(request)) {}

Query::~Query() = default;

void Query::addReplyHeader(const std::string& name, const std::string& value) {
  request_->addReplyHeader(name, value);
}

void Query::appendReplyBody(const void* data, std::size_t length) { request_->appendReplyBody(data, length); }

void Query::sendReply(unsigned status) { request_->sendReply(status); }

void Query::startStreamedReply(unsigned status) { request_->startStreamedReply(status); }

void Query::sendReplyData(const void* data, std::size_t length) { request_->sendReplyData(data, length); }

void Query::endStreamedReply() { request_->endStreamedReply(); }

void Query::abortReply() { request_->abortReply(); }

void Query::setAsyncRequest(std::shared_ptr<HTTPRequestAsync> asyncRequest) {
  asyncRequest_ = std::move(asyncRequest);
}

void Query::cancel() {
  // The local copy keeps the forwarding alive until its cancel returns, even if the abort it
  // triggers replaces asyncRequest_. Without a forwarding this does nothing.
  std::shared_ptr<HTTPRequestAsync> forwarding = asyncRequest_;
  if (forwarding) forwarding->cancel();
}
