// ReplySteps: a ReplySink that writes the reply with the reply operations
// of a local request: each header by addReplyHeader; a whole reply by
// appendReplyBody for its pieces and sendReply with the head's status at
// the end; a streamed one by startStreamedReply at the head, sendReplyData
// for its pieces and endStreamedReply; an abort by abortReply. The local
// request and the cache's queries both reply this way.
//
// Threads: event-loop thread only.
#ifndef NAS_REPLY_REPLYSTEPS_H_
#define NAS_REPLY_REPLYSTEPS_H_

#include <cstddef>
#include <string>

#include "reply/ReplySink.h"

class ReplySteps : public ReplySink {
 public:
  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

  virtual void addReplyHeader(const std::string& name, const std::string& value) = 0;
  virtual void appendReplyBody(const void* data, std::size_t length) = 0;
  virtual void sendReply(unsigned status) = 0;
  virtual void startStreamedReply(unsigned status) = 0;
  virtual void sendReplyData(const void* data, std::size_t length) = 0;
  virtual void endStreamedReply() = 0;
  virtual void abortReply() = 0;

 private:
  bool whole_ = false;
  unsigned wholeStatus_ = 0;
};

#endif  // NAS_REPLY_REPLYSTEPS_H_
