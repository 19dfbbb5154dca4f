// Cache::InternalStatQuery: the cache's own "props" request for one entry.
// It reports once: kOk with the device's "s" and "mt" (both integers),
// kMissing for a 404, kFailed for anything else (no answer, another status,
// a body that is not JSON or lacks either number).
//
// Threads: event-loop thread only.
#ifndef NAS_CACHE_CACHESTATQUERY_H_
#define NAS_CACHE_CACHESTATQUERY_H_

#include <cstddef>
#include <memory>
#include <string>

#include "cache/Cache.h"
#include "cache/Query.h"

class Cache::InternalStatQuery : public Query {
 public:
  // Larger answers are no properties object.
  static constexpr std::size_t kMaxBody = 64 << 10;

  InternalStatQuery(std::shared_ptr<EvHTPRequest> request, std::shared_ptr<CommClient> client,
                    std::shared_ptr<LanDevice> device, StatCallback callback);

  void addReplyHeader(const std::string& name, const std::string& value) override;
  void appendReplyBody(const void* data, std::size_t length) override;
  void sendReply(unsigned status) override;
  void startStreamedReply(unsigned status) override;
  void sendReplyData(const void* data, std::size_t length) override;
  void endStreamedReply() override;
  void abortReply() override;

 private:
  void evaluate();
  void report(const StatResult& result);

  StatCallback callback_;
  unsigned status_ = 0;
  bool tooLong_ = false;
  std::string body_;
};

#endif  // NAS_CACHE_CACHESTATQUERY_H_
