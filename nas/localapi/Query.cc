/*
 * Passes each reply step straight on to the local request, and keeps the forwarding so that
 * cancel() can stop it.
 */
#include "nas/localapi/Query.h"

#include <utility>

#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/HTTPRequestAsync.h"

Query::Query(std::shared_ptr<EvHTPRequest> request, std::shared_ptr<CommClient> client,
             std::shared_ptr<LanDevice> device)
    : client_(std::move(client)), device_(std::move(device)), request_(std::move(request)) {}

Query::~Query() = default;

void Query::replyHead(unsigned status, const Headers& headers, bool whole) {
  request_->replyHead(status, headers, whole);
}

void Query::replyPiece(const void* data, std::size_t length) { request_->replyPiece(data, length); }

void Query::replyEnd() { request_->replyEnd(); }

void Query::replyAbort() { request_->replyAbort(); }

void Query::setAsyncRequest(std::shared_ptr<HTTPRequestAsync> asyncRequest) {
  asyncRequest_ = std::move(asyncRequest);
}

void Query::cancel() {
  // The local copy keeps the forwarding alive until its cancel() returns, even if asyncRequest_ is
  // reset on the way.
  std::shared_ptr<HTTPRequestAsync> forwarding = asyncRequest_;
  if (forwarding) forwarding->cancel();
}
