// A ConnectionEventHandler for tests: records every event in order (with
// "error:<text>" for errors), the received bytes and the size of each
// piece, and whether any call came off the loop thread. An optional hook
// runs on the loop thread after each event is recorded, so a test can act
// the way a real user does (write after connected, handshake...).
#ifndef TESTS_CORE_NET_RECORDING_HANDLER_H_
#define TESTS_CORE_NET_RECORDING_HANDLER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/ConnectionEventHandler.h"
#include "core/runtime/GlobalEnv.h"

class RecordingHandler : public ConnectionEventHandler {
 public:
  explicit RecordingHandler(std::shared_ptr<GlobalEnv> env) : env_(std::move(env)) {}

  void error(std::string text) override { record("error:" + text); }
  void disconnected() override { record("disconnected"); }
  void connected() override { record("connected"); }
  void handshakeComplete() override { record("handshakeComplete"); }
  void dataReceived(const char* data, int length) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!env_->isLoopThread()) ++offLoopCalls_;
      data_.append(data, static_cast<std::size_t>(length));
      pieces_.push_back(length);
    }
    changed_.notify_all();
  }

  // Runs on the loop thread after an event (not data) was recorded.
  void setHook(std::function<void(const std::string& event)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::string data() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  std::vector<int> pieces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
  }
  int offLoopCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offLoopCalls_;
  }
  // Events that end a stream: errors and disconnected.
  std::vector<std::string> endings() const {
    std::vector<std::string> result;
    for (const std::string& e : events()) {
      if (e == "disconnected" || e.rfind("error:", 0) == 0) result.push_back(e);
    }
    return result;
  }

  bool waitForEvent(const std::string& event) {
    return waitUntil([&] {
      for (const std::string& e : events_) {
        if (e == event) return true;
      }
      return false;
    });
  }
  bool waitForEnding() {
    return waitUntil([&] {
      for (const std::string& e : events_) {
        if (e == "disconnected" || e.rfind("error:", 0) == 0) return true;
      }
      return false;
    });
  }
  bool waitForData(std::size_t size) {
    return waitUntil([&] { return data_.size() >= size; });
  }

 private:
  void record(const std::string& event) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!env_->isLoopThread()) ++offLoopCalls_;
      events_.push_back(event);
      hook = hook_;
    }
    changed_.notify_all();
    if (hook) hook(event);
  }

  template <class Pred>
  bool waitUntil(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), pred);
  }

  std::shared_ptr<GlobalEnv> env_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::string data_;
  std::vector<int> pieces_;
  int offLoopCalls_ = 0;
  std::function<void(const std::string&)> hook_;
};

#endif  // TESTS_CORE_NET_RECORDING_HANDLER_H_
