// HTTPRequestAsyncImplementation: forwards one local request to the
// device's file service through the device's tunnel
// (CommClient::sendToLanDevice) and writes the device's answer into the
// request, whole or streamed on piece by piece ("transport=stream"). With
// a cache in between, every reply step goes to the reply sink the cache
// set (the request's query) instead, which passes it on.
//
// The device is addressed as "https://127.0.0.1:4080" with the request's
// path and query as received; the tunnel re-addresses it. Each side frames
// its own body: hop-by-hop and framing headers are copied neither way.
//
// Invariants:
// - Every request that send accepted gets exactly one outcome: the device's
//   answer, a status of our own (500 no answer after the attempts, 502 a
//   2xx answer that broke off), or a closed connection when the reply had
//   already started. A failed transfer is never passed on as complete.
// - Memory stays bounded: a whole reply is buffered only up to kWholeLimit
//   and streamed on beyond it; while the local connection's output is
//   backlogged the HTTP client stops reading, which holds the device back.
// - Attempts repeat (ForwardTiming::retrySeconds apart, at most kRetries
//   more) only while no status line came, and only for actions that are
//   safe to repeat; mkdir, unlink, rmdir, rename and create get one.
// - The object holds itself and its sink while a forwarding is in flight;
//   cancel (the local connection went away) aborts the device transfer and
//   the sink's exchange, and lets both go at once. A sink step that raises
//   aborts the sink's exchange; what follows goes to the request.
// - Nothing of it outlives the runtime's loop: a forwarding still in flight
//   when the loop stops (its exchange or its next attempt due) is ended by
//   LoopEnd like a cancel that also aborts the reply; send refuses once the
//   runtime is being destroyed, and a retry due then is not armed: the
//   request gets its 500 at once.
//
// Threads: event-loop thread only.
#ifndef NAS_PROXY_HTTPREQUESTASYNCIMPLEMENTATION_H_
#define NAS_PROXY_HTTPREQUESTASYNCIMPLEMENTATION_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/LoopEnd.h"
#include "nas/proxy/HTTPRequestAsync.h"

class CommClient;
class EvHTPRequest;
class HTTPClient;
class HTTPRequest;
class HTTPResponse;
class LanDevice;
class ReplySink;
class Timer;

class HTTPRequestAsyncImplementation
    : public HTTPRequestAsync,
      public std::enable_shared_from_this<HTTPRequestAsyncImplementation> {
 public:
  static constexpr int kRetries = 3;
  static constexpr std::size_t kWholeLimit = 1 << 20;
  static constexpr const char* kDeviceBase = "https://127.0.0.1:4080";

  // The cache's query comes later, as the sink.
  HTTPRequestAsyncImplementation(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                                 std::shared_ptr<EvHTPRequest> request);
  ~HTTPRequestAsyncImplementation() override;

  // False, with nothing registered or answered, when there is no request
  // or no established tunnel for the device.
  bool send() override;
  void cancel() override;
  void setReplySink(std::shared_ptr<ReplySink> sink) override;

  // The device request for a local one (exposed for tests); marked not
  // repeatable for actions that must not run twice.
  static std::shared_ptr<HTTPRequest> buildDeviceRequest(EvHTPRequest& request, uint32_t deviceId);
  // Whether repeating the request cannot do harm.
  static bool isRepeatable(EvHTPRequest& request);

 private:
  bool attempt();
  void onReply(const std::shared_ptr<HTTPClient>& client);
  void onFailure(const std::shared_ptr<HTTPResponse>& response);
  void take(const std::shared_ptr<HTTPResponse>& response, std::string_view piece);
  void startStreamingOut(const std::shared_ptr<HTTPResponse>& response);
  void complete(const std::shared_ptr<HTTPResponse>& response);
  void deliverHeaders(const HTTPResponse& response);
  void holdBackIfBacklogged();
  void onWritable();
  void scheduleRetry();
  void onRetryTimer();
  void onLoopEnd();
  void replyAndFinish(unsigned status);
  template <class Step>
  void deliver(const Step& step);
  // The response's headers as they go on (none hop-by-hop).
  std::vector<std::pair<std::string, std::string>> replyHeaders(const HTTPResponse& response);
  void replyPiece(const void* data, std::size_t length);
  void replyEnd();
  void replyAbort();
  void finish();
  void unhookRequest();

  std::shared_ptr<CommClient> client_;
  std::shared_ptr<LanDevice> device_;
  std::shared_ptr<EvHTPRequest> request_;
  std::shared_ptr<ReplySink> sink_;
  std::shared_ptr<HTTPRequestAsyncImplementation> self_;
  std::shared_ptr<HTTPClient> httpClient_;
  std::shared_ptr<Timer> retryTimer_;
  LoopEnd::Key loopEnd_ = 0;   // registered from send until finish
  int retriesLeft_ = 0;
  bool streaming_ = false;     // the local client asked for "transport=stream"
  bool streamingOut_ = false;  // the answer goes on piece by piece
  bool readingPaused_ = false;
  std::string buffer_;         // whole mode: the body so far
};

// Registers the class under "HTTPRequestAsyncImplementation" (once per process).
void registerHTTPRequestAsyncImplementation();

#endif  // NAS_PROXY_HTTPREQUESTASYNCIMPLEMENTATION_H_
