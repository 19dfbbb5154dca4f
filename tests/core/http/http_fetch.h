// One HTTPClient exchange as the tests drive it: sends, waits for the last
// call of the completion callable and records what every call saw.
#ifndef TESTS_CORE_HTTP_HTTP_FETCH_H_
#define TESTS_CORE_HTTP_HTTP_FETCH_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "codec/MD5.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "core/runtime/GlobalEnv.h"
#include "core/tunnel/Tunnel.h"

struct FetchResult {
  int calls = 0;
  bool error = false;
  std::string errorText;
  bool complete = false;
  bool finished = false;
  std::string status;
  std::string body;  // whole body, or the streamed pieces joined (when kept)
  std::vector<std::size_t> pieces;
  bool viewMatchesBody = true;  // getBodyView gave getBody's bytes in every call
  uint64_t bytes = 0;
  std::string md5;  // of the body or streamed bytes
  bool allOnLoopThread = true;
  std::size_t bodyCapacity = 0;  // the client's room for the body at the last call
};

class Fetch {
 public:
  explicit Fetch(bool streaming = false, bool keepBody = true) {
    auto state = state_;
    client_ = std::make_shared<HTTPClient>(
        [state, keepBody](std::shared_ptr<HTTPClient> c) { record(*state, *c, keepBody); }, streaming);
  }

  std::shared_ptr<HTTPClient> client() const { return client_; }

  Fetch& send(const std::string& url, float timeout = 30.0f) { return send(std::make_shared<HTTPRequest>(url, 0), timeout); }
  Fetch& send(std::shared_ptr<HTTPRequest> request, float timeout = 30.0f) {
    client_->send(std::move(request), timeout);
    return *this;
  }
  Fetch& via(std::shared_ptr<Tunnel> tunnel, std::shared_ptr<HTTPRequest> request) {
    client_->sendViaTunnel(std::move(request), std::move(tunnel));
    return *this;
  }

  // Waits for the last call; false when it did not come in time.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->cond.wait_for(lock, limit, [&] { return state_->done; });
  }
  FetchResult result() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->result;
  }
  int calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->result.calls;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cond;
    bool done = false;
    FetchResult result;
    MD5 md5;
  };

  static void record(State& s, HTTPClient& c, bool keepBody) {
    const bool onLoop = GlobalEnv::getInstance()->isLoopThread();
    // The view is read first: in streaming mode it comes before any copy.
    const std::string_view view = c.getBodyView();
    const std::string& body = c.getBody();
    std::lock_guard<std::mutex> lock(s.mutex);
    FetchResult& r = s.result;
    ++r.calls;
    r.allOnLoopThread = r.allOnLoopThread && onLoop;
    r.bodyCapacity = body.capacity();
    r.viewMatchesBody = r.viewMatchesBody && view == body && c.getBodyView() == body;
    r.error = c.hasError();
    r.errorText = c.getErrorText();
    r.complete = c.isComplete();
    r.finished = c.isFinished();
    r.status = c.getResponse() ? c.getResponse()->getStatus() : "";
    if (!body.empty()) {
      r.pieces.push_back(body.size());
      r.bytes += body.size();
      s.md5.update(reinterpret_cast<const unsigned char*>(view.data()), view.size());
      if (keepBody) r.body += body;
    }
    if (!c.isStreaming() || c.isFinished() || c.hasError()) {
      s.md5.finalize();
      r.md5 = s.md5.hex_digest().get();
      s.done = true;
      s.cond.notify_all();
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<HTTPClient> client_;
};

#endif  // TESTS_CORE_HTTP_HTTP_FETCH_H_
