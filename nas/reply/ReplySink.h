// ReplySink: where the steps of one reply go as the forwarding receives
// them from the device: the status with the headers, the body piece by
// piece, then the end, or an abort in place of what is left. A whole reply
// (whole true at the head) is sent at its end with every piece as its body;
// a streamed one goes out as it comes.
//
// Invariants: one head, then pieces, then one end; an abort may come at
// any point instead of what is left, also before the head. The local
// request and the cache's queries are sinks; neither side names the other.
//
// Threads: event-loop thread only.
#ifndef NAS_REPLY_REPLYSINK_H_
#define NAS_REPLY_REPLYSINK_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class ReplySink {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  virtual ~ReplySink();

  virtual void replyHead(unsigned status, const Headers& headers, bool whole) = 0;
  virtual void replyPiece(const void* data, std::size_t length) = 0;
  virtual void replyEnd() = 0;
  // The reply broke off after it started, or the local side went away.
  virtual void replyAbort() = 0;
};

#endif  // NAS_REPLY_REPLYSINK_H_
