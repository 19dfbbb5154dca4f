// HTTPCallback: the receiver of one HTTP exchange's events, as a transport
// reports them. For each session, on the event-loop thread and in this
// order:
//   headersReceived  once, with the final answer's header block (interim
//                    1xx answers and answered authentication challenges
//                    are not reported);
//   dataReceived     for each batch of body bytes, already freed from the
//                    transfer coding (chunk framing never reaches it);
//                    transports hand them over in place (valid during the
//                    call only), and unless a receiver takes them from
//                    there they arrive as a piece of their own;
//   finished         once: an empty reason when the whole answer has
//                    arrived (by its Content-Length, its last chunk, or the
//                    end of the connection for an answer delimited that
//                    way), otherwise an error text, e.g. "End of file" when
//                    the connection ended before the answer was complete.
// Besides, bytesArrived tells of every piece read from the connection,
// header bytes included, before it is interpreted (a sign of life for
// watchdogs). An event may call back into the transport (close, abort) on
// the same thread; after that the session receives nothing more.
#ifndef CORE_HTTP_HTTPCALLBACK_H_
#define CORE_HTTP_HTTPCALLBACK_H_

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

class HTTPResponse;
class HTTPSession;

class HTTPCallback {
 public:
  virtual void headersReceived(std::shared_ptr<HTTPSession> session,
                               std::shared_ptr<HTTPResponse> response) = 0;
  virtual void dataReceived(std::shared_ptr<HTTPSession> session, std::string piece) = 0;
  // A receiver that keeps the bytes anyway copies them once from here.
  virtual void dataReceived(std::shared_ptr<HTTPSession> session, const char* data, std::size_t length) {
    dataReceived(std::move(session), std::string(data, length));
  }
  virtual void finished(std::shared_ptr<HTTPSession> session, std::string reason) = 0;
  virtual void bytesArrived(std::shared_ptr<HTTPSession> session, std::size_t count) {
    (void)session;
    (void)count;
  }
  virtual ~HTTPCallback() = default;
};

#endif  // CORE_HTTP_HTTPCALLBACK_H_
