#pragma once

#include <sys/types.h>

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/HeadlessBrowser.h"

namespace platform {

// Drives a headless browser (HeadlessBrowser) for tests, as a user's
// finger, mouse and keyboard would, and reads back what the page shows.
//
// The browser is the client's own, or the test program's shared one
// (Options::shared): starting one costs seconds of CPU. Either way the
// client works in a browser context of its own (cookies, storage and cache
// seen by no other client) on one page target of it, attached (flat
// session) with the viewport set to the options' size and touch emulation
// on before any input, since the browser's default viewport is smaller
// than a tablet's.
//
// Every step gives true (or a value) when done; a step that fails or gets
// no answer in time gives false (or no value) with the reason in
// lastFailure(). close() ends the client's context; an own browser it also
// ends with Browser.close and a bounded wait, else kills its whole group.
// A shared browser that fails to end a context is ended the same way, so
// the next client starts a sound one. The destructor closes too. What the
// browser wrote to standard error while the client used it is kept
// (output()) so a failing test can show it. Calls are made from one thread
// at a time.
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
    // On the program's shared browser, not one of the client's own.
    bool shared = false;
    // The page frames PDFs: a browser with a PDF viewer (the full one).
    bool pdfViewer = false;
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

  // The browser binary a client with these needs drives
  // (HeadlessBrowser::findBrowser); empty, with the reason in *why, when
  // none fitting is installed.
  static std::string findBrowser(std::string* why, bool pdfViewer = false);

  BrowserClient();
  ~BrowserClient();
  BrowserClient(const BrowserClient&) = delete;
  BrowserClient& operator=(const BrowserClient&) = delete;

  // Starts the browser (or takes the shared one) and attaches to a new
  // page in a new browser context.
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

  // Gives the page a viewport of this size, as a person resizing the
  // window: done once the page has the new size and its resize handlers
  // ran (a person sees the page laid out anew before clicking), the size
  // within `bound`.
  bool resize(int width, int height, std::chrono::milliseconds bound);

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

  // Ends the client's browser context and, for an own browser, the
  // browser: Browser.close and a bounded wait, else SIGKILL to its group.
  // True when it closed on request; either way none of the own browser's
  // processes remain afterwards, unless they would not die within the
  // bounds (then lastFailure() says so).
  bool close();

  // The browser context the page is in (for a browser-wide command that
  // takes one, such as Browser.setDownloadBehavior); empty before start.
  const std::string& browserContextId() const { return contextId_; }
  bool shared() const { return options_.shared; }
  // Whether a shared browser is running and still holds this browser
  // context (listed, or a target in it); no value when it cannot be asked.
  // After close() it holds it no more.
  static std::optional<bool> sharedBrowserHolds(const std::string& contextId);

  // Changes the bounds of later calls and of close().
  void setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds close);

  bool running() const;
  // The browser's pid, also its process group; -1 before start.
  pid_t pid() const { return browser_ ? browser_->pid() : -1; }
  const std::string& lastFailure() const { return failure_; }
  // What the browser wrote to standard output and error since the client
  // started.
  std::string output() const;

 private:
  bool fail(const std::string& reason);
  bool attachPage();
  // The viewport a person's window gives the page, in CSS pixels.
  bool setViewport(int width, int height);

  Options options_;
  std::shared_ptr<HeadlessBrowser> browser_;
  std::size_t outputFrom_ = 0;
  std::string contextId_;
  std::string sessionId_;
  std::optional<bool> closed_;  // set by close(): whether on request
  bool buttonDown_ = false;
  std::string failure_;
};

}  // namespace platform
