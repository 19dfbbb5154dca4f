// LocalRequestHandler: what a local server hands each accepted request to,
// with the communication client and the device it serves. The server knows
// nothing else of what answers (the cache's local API implements this).
//
// Invariants: handleRequest returns true when the handler took charge of
// the request (an answer was or will be sent) and false when the server
// must answer 500 itself; no exception leaves it.
//
// Threads: event-loop thread only.
#ifndef NAS_PROXY_LOCALREQUESTHANDLER_H_
#define NAS_PROXY_LOCALREQUESTHANDLER_H_

#include <memory>

class CommClient;
class EvHTPRequest;
class LanDevice;

class LocalRequestHandler {
 public:
  virtual ~LocalRequestHandler();

  virtual bool handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                             std::shared_ptr<EvHTPRequest> request) = 0;
};

#endif  // NAS_PROXY_LOCALREQUESTHANDLER_H_
