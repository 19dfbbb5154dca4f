/*
 * The head's whole flag is kept and routes each later piece and the end: collected and sent with
 * the stored status, or streamed as it comes. An abort ignores the flag.
 */
#include "reply/ReplySteps.h"

ReplySink::~ReplySink() = default;

void ReplySteps::replyHead(unsigned status, const Headers& headers, bool whole) {
  for (const auto& header : headers) addReplyHeader(header.first, header.second);
  whole_ = whole;
  wholeStatus_ = status;
  if (!whole) startStreamedReply(status);
}

void ReplySteps::replyPiece(const void* data, std::size_t length) {
  if (whole_) {
    appendReplyBody(data, length);
  } else {
    sendReplyData(data, length);
  }
}

void ReplySteps::replyEnd() {
  if (whole_) {
    sendReply(wholeStatus_);
  } else {
    endStreamedReply();
  }
}

void ReplySteps::replyAbort() { abortReply(); }
