// Query: the relay of one device reply through the cache. The forwarding
// holds the query as its reply sink and hands it each reply step; a plain
// Query passes every step to its request unchanged. The derived queries
// read, store or act on what passes.
//
// Invariants: a query receives the steps of one reply in order (headers,
// then the whole body and the final status, or the streamed start, pieces
// and end), or an abort in their place; the forwarding lets it go after
// the final status, the streamed end or the abort.
//
// Threads: event-loop thread only.
#ifndef NAS_CACHE_QUERY_H_
#define NAS_CACHE_QUERY_H_

#include <cstddef>
#include <memory>
#include <string>

#include "reply/ReplySteps.h"

class CommClient;
class EvHTPRequest;
class HTTPRequestAsync;
class LanDevice;

class Query : public ReplySteps, public std::enable_shared_from_this<Query> {
 public:
  Query(std::shared_ptr<EvHTPRequest> request, std::shared_ptr<CommClient> client,
        std::shared_ptr<LanDevice> device);
  virtual ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  virtual void addReplyHeader(const std::string& name, const std::string& value);
  virtual void appendReplyBody(const void* data, std::size_t length);
  virtual void sendReply(unsigned status);
  virtual void startStreamedReply(unsigned status);
  virtual void sendReplyData(const void* data, std::size_t length);
  virtual void endStreamedReply();
  // The reply broke off after it started, or the local side went away.
  virtual void abortReply();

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

#endif  // NAS_CACHE_QUERY_H_
