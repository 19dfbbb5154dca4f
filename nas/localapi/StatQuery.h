// InternalStatQuery: the cache's own "props" request for one entry. It
// reports once: kOk with the device's "s" and "mt" (both integers),
// kMissing for a 404, kFailed for anything else (no answer, another status,
// a body that is not JSON or lacks either number).
//
// Threads: event-loop thread only.
#ifndef NAS_LOCALAPI_STATQUERY_H_
#define NAS_LOCALAPI_STATQUERY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nas/localapi/BoundedBody.h"
#include "nas/localapi/Query.h"

// The device's "props" of an entry: kMissing for a 404, kFailed for no
// answer or an unusable one.
struct StatResult {
  enum Outcome { kOk, kMissing, kFailed };
  Outcome outcome;
  int64_t size;
  int64_t mt;
};
using StatCallback = std::function<void(const StatResult&)>;

class InternalStatQuery : public Query {
 public:
  // Larger answers are no properties object.
  static constexpr std::size_t kMaxBody = 64 << 10;

  InternalStatQuery(std::shared_ptr<EvHTPRequest> request, std::shared_ptr<CommClient> client,
                    std::shared_ptr<LanDevice> device, StatCallback callback);

  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

 private:
  void report(const StatResult& result);

  StatCallback callback_;
  unsigned status_ = 0;
  BoundedBody body_{kMaxBody};
};

#endif  // NAS_LOCALAPI_STATQUERY_H_
