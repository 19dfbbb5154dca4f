// Query: the relay of one device reply through the cache. The forwarding
// holds the query as its reply sink and hands it each reply step; a plain
// Query passes every step to its local request unchanged. The derived
// queries read, store or act on what passes.
//
// Invariants: a query receives the steps of one reply in order (the head,
// the pieces, the end), or an abort in their place; the forwarding lets it
// go after the end or the abort.
//
// Threads: event-loop thread only.
#ifndef NAS_LOCALAPI_QUERY_H_
#define NAS_LOCALAPI_QUERY_H_

#include <cstddef>
#include <memory>

#include "nas/reply/ReplySink.h"

class CommClient;
class EvHTPRequest;
class HTTPRequestAsync;
class LanDevice;

class Query : public ReplySink, public std::enable_shared_from_this<Query> {
 public:
  Query(std::shared_ptr<EvHTPRequest> request, std::shared_ptr<CommClient> client,
        std::shared_ptr<LanDevice> device);
  ~Query() override;
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

  void setAsyncRequest(std::shared_ptr<HTTPRequestAsync> asyncRequest);
  // Stops the forwarding; its abort reaches this query as its sink.
  void cancel();
  const std::shared_ptr<CommClient>& client() const { return client_; }
  const std::shared_ptr<LanDevice>& device() const { return device_; }
  const std::shared_ptr<EvHTPRequest>& request() const { return request_; }

 protected:
  std::shared_ptr<CommClient> client_;
  std::shared_ptr<LanDevice> device_;
  std::shared_ptr<EvHTPRequest> request_;
  std::shared_ptr<HTTPRequestAsync> asyncRequest_;
};

#endif  // NAS_LOCALAPI_QUERY_H_
