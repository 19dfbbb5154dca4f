#pragma once

#include <sys/types.h>

#include <json/value.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/GroupProcess.h"

namespace platform {

// Drives a headless browser for tests, as a user's finger, mouse and
// keyboard would, and reads back what the page shows.
//
// The browser is the chromium package's own binary (found from the
// package's file list; the command of that name is a wrapper script whose
// browser would outlive a kill), started in a process group of its own with
// a fresh profile folder, speaking the debugging protocol on its
// descriptors 3 (commands) and 4 (answers and events; both ends of one
// socket here) as NUL-terminated JSON. Answers are matched to calls by id
// and waited for within a bound; events are kept in order for
// waitForEvent. One page target is attached (flat sessions) with the
// viewport set to the options' size and touch emulation on before any
// input, since the browser's default viewport is smaller than a tablet's.
//
// Every step gives true (or a value) when done; a step that fails or gets
// no answer in time gives false (or no value) with the reason in
// lastFailure(). close() ends the browser with Browser.close and waits a
// bounded time for it to exit, else kills its whole group; the destructor
// closes too. What the browser wrote to standard error is kept (output())
// so a failing test can show it. Calls are made from one thread at a time.
class BrowserClient {
 public:
  struct Options {
    int width = 320;   // viewport in CSS pixels
    int height = 480;
    // Bound on each call's answer, start and navigation included (slowest
    // when several browsers start at once: on 2 busy cores a navigation
    // took over 30 s).
    std::chrono::milliseconds replyTimeout{90000};
    std::chrono::milliseconds closeTimeout{10000};
  };

  struct TouchPoint {
    int id;
    double x;
    double y;
  };

  enum class TouchPhase { kStart, kMove, kEnd, kCancel };
  enum class MousePhase { kPressed, kReleased, kMoved };
  // Input.dispatch* modifier bits.
  static constexpr int kAlt = 1, kCtrl = 2, kMeta = 4, kShift = 8;

  // The browser binary from the package's file list; empty (with the
  // reason in *why) when the package is not installed.
  static std::string findBrowser(std::string* why);

  BrowserClient();
  ~BrowserClient();
  BrowserClient(const BrowserClient&) = delete;
  BrowserClient& operator=(const BrowserClient&) = delete;

  // Starts the browser and attaches to its page.
  bool start(const Options& options);
  bool start() { return start(Options()); }

  // Loads the address as a new document and waits for its load event (a
  // change of the fragment alone is no new document: it would time out).
  bool navigate(const std::string& url);
  // The value of a JavaScript expression (promises awaited), as JSON; no
  // value when it threw or could not be run.
  std::optional<Json::Value> evaluate(const std::string& expression);
  // Waits, within `bound`, until the expression is truthy in the page (it
  // is tried again on each of the page's timer turns); false on time-out.
  bool waitUntil(const std::string& expression, std::chrono::milliseconds bound);

  // One step of touch input. For kStart and kMove `points` are every finger
  // on the screen (the browser tells the page which went down or moved);
  // kEnd and kCancel lift every finger and take no points.
  bool touch(TouchPhase phase, const std::vector<TouchPoint>& points, int modifiers = 0);
  bool mouse(MousePhase phase, double x, double y, int modifiers = 0);
  // Press and release of the left button at one point.
  bool click(double x, double y);
  // Text as if typed into the focused element.
  bool insertText(const std::string& text);
  // The page as PNG, written to `path`.
  bool screenshot(const std::string& path);

  // Any protocol command on the attached page (or the browser itself with
  // session false); the answer's result.
  std::optional<Json::Value> call(const std::string& method,
                                  const Json::Value& params = Json::Value(Json::objectValue),
                                  bool session = true);
  // Waits for an event of this method (on the attached page) received at or
  // after `since` (a count from eventCount()) whose params `match` accepts
  // (any when not given); its params.
  std::optional<Json::Value> waitForEvent(
      const std::string& method, uint64_t since, std::chrono::milliseconds bound,
      const std::function<bool(const Json::Value&)>& match = nullptr);
  uint64_t eventCount() const;

  // Ends the browser: Browser.close and a bounded wait, else SIGKILL to its
  // group. True when it closed on request; either way none of its processes
  // remain afterwards, unless they would not die within the bounds (then
  // lastFailure() says so).
  bool close();

  // Changes the bounds of later calls and of close().
  void setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds close);

  bool running() const;
  // The browser's pid, also its process group; -1 before start.
  pid_t pid() const { return process_.pid(); }
  const std::string& lastFailure() const { return failure_; }
  // What the browser wrote to standard output and error so far.
  std::string output() const;

 private:
  struct Event {
    std::string method;
    std::string sessionId;
    Json::Value params;
  };

  bool fail(const std::string& reason);
  bool send(const Json::Value& message);
  void readLoop(int fd);
  bool attachPage();

  Options options_;
  GroupProcess process_;
  std::string profileDir_;
  std::string outputPath_;
  int toBrowser_ = -1;  // one socket both ways; also the reader's
  std::optional<bool> closed_;  // set by close(): whether on request
  std::thread reader_;
  std::string sessionId_;
  bool buttonDown_ = false;
  std::string failure_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t nextId_ = 1;
  std::map<uint64_t, std::optional<Json::Value>> waiting_;  // calls awaiting answers
  std::deque<Event> events_;
  uint64_t eventsDropped_ = 0;  // events_.front() is event number eventsDropped_
  bool streamEnded_ = false;
  std::atomic<bool> pageCrashed_{false};  // seen Inspector.targetCrashed
  std::string streamError_;
};

}  // namespace platform
