/*
 * Turns test steps into browser protocol commands and waits for what they cause. start obtains a
 * browser, and attachPage then makes a context, a page target in it and a session; the steps go
 * through call, which adds that session and the reply bound. Navigation also waits for an event
 * counted from before its command. Failures are recorded through fail, which leaves the reason in
 * failure_. Once close has set closed_, call refuses further commands.
 */
#include "platform/testing/BrowserClient.h"

#include <algorithm>

#include "codec/Base64.h"
#include "platform/FileManager.h"

namespace platform {
namespace {

std::string touchType(BrowserClient::TouchPhase phase) {
  switch (phase) {
    case BrowserClient::TouchPhase::kStart: return "touchStart";
    case BrowserClient::TouchPhase::kMove: return "touchMove";
    case BrowserClient::TouchPhase::kEnd: return "touchEnd";
    case BrowserClient::TouchPhase::kCancel: return "touchCancel";
  }
  return "";
}

std::string millis(std::chrono::milliseconds bound) { return std::to_string(bound.count()) + " ms"; }

}  // namespace

std::string BrowserClient::findBrowser(std::string* why, bool pdfViewer) {
  return HeadlessBrowser::findBrowser(why, pdfViewer);
}

BrowserClient::BrowserClient() = default;

BrowserClient::~BrowserClient() { close(); }

// Returns false so that a caller can record the reason and give up in one statement. The crash
// note needs a session to ask about, so failures before attachPage has one go without it.
bool BrowserClient::fail(const std::string& reason) {
  failure_ = reason;
  if (browser_ && !sessionId_.empty() && browser_->crashed(sessionId_)) {
    failure_ += " (the page's renderer crashed before)";
  }
  return false;
}

bool BrowserClient::start(const Options& options) {
  // A client that once got a browser is not started again, even when attachPage failed; one that
  // got none may retry.
  if (browser_) return fail("already started");
  options_ = options;
  std::string why;
  browser_ = options.shared ? HeadlessBrowser::shared(&why, options.pdfViewer)
                           : HeadlessBrowser::start(&why, options.pdfViewer);
  if (!browser_) return fail(why);
  // A shared browser's output may already hold what other clients caused, so output() begins at
  // its present size.
  outputFrom_ = options.shared ? browser_->outputSize() : 0;
  return attachPage();
}

void BrowserClient::setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds close) {
  options_.replyTimeout = reply;
  options_.closeTimeout = close;
}

// The order matters: the target is made inside the context, and the session comes from attaching
// to the target. Those calls go to the browser itself, since sessionId_ is still empty and call
// would refuse them otherwise; the later ones go to the page.
bool BrowserClient::attachPage() {
  auto context = call("Target.createBrowserContext", Json::Value(Json::objectValue), false);
  if (!context) return false;
  contextId_ = (*context)["browserContextId"].asString();
  if (contextId_.empty()) return fail("Target.createBrowserContext gave no context");
  Json::Value target;
  target["url"] = "about:blank";
  target["browserContextId"] = contextId_;
  auto made = call("Target.createTarget", target, false);
  if (!made) return false;
  Json::Value attach;
  attach["targetId"] = (*made)["targetId"].asString();
  // With a flat session, commands and events carry the session's id directly instead of being
  // wrapped in messages to the target.
  attach["flatten"] = true;
  auto attached = call("Target.attachToTarget", attach, false);
  if (!attached) return false;
  sessionId_ = (*attached)["sessionId"].asString();
  if (sessionId_.empty()) return fail("Target.attachToTarget gave no session");
  if (!call("Page.enable")) return false;
  // For Inspector.targetCrashed, so a failure can tell a crashed page.
  if (!call("Inspector.enable")) return false;
  // Lifecycle events name the load they belong to; the plain load event
  // does not, and one of the page being left can come after a navigation
  // was asked for.
  Json::Value lifecycle;
  lifecycle["enabled"] = true;
  if (!call("Page.setLifecycleEventsEnabled", lifecycle)) return false;
  if (!setViewport(options_.width, options_.height)) return false;
  Json::Value touch;
  touch["enabled"] = true;
  touch["maxTouchPoints"] = 5;
  return call("Emulation.setTouchEmulationEnabled", touch).has_value();
}

std::optional<Json::Value> BrowserClient::call(const std::string& method,
                                               const Json::Value& params, bool session) {
  // closed_ counts as soon as it has a value, whichever it is: a close that failed ends the
  // client's calls just as a good one does.
  if (!browser_ || closed_) {
    fail(method + ": the browser is not running");
    return std::nullopt;
  }
  if (session && sessionId_.empty()) {
    fail(method + ": no page attached");
    return std::nullopt;
  }
  std::string error;
  // An empty session id addresses the browser as a whole.
  auto result = browser_->call(method, params, session ? sessionId_ : "", options_.replyTimeout, &error);
  if (!result) fail(error);
  return result;
}

uint64_t BrowserClient::eventCount() const { return browser_ ? browser_->eventCount() : 0; }

std::optional<Json::Value> BrowserClient::waitForEvent(
    const std::string& method, uint64_t since, std::chrono::milliseconds bound,
    const std::function<bool(const Json::Value&)>& match) {
  if (!browser_) {
    fail("waiting for " + method + ": the browser is not running");
    return std::nullopt;
  }
  std::string error;
  auto found = browser_->waitForEvent(method, sessionId_, since, bound, match, &error);
  if (!found) fail(error);
  return found;
}

bool BrowserClient::navigate(const std::string& url) {
  // Counted before the command goes out: the load event of a fast page can arrive before the wait
  // below begins, and a later count would miss it.
  const uint64_t since = eventCount();
  Json::Value params;
  params["url"] = url;
  auto result = call("Page.navigate", params);
  if (!result) return false;
  // A network failure still comes as a successful answer, with the reason in errorText.
  if (result->isMember("errorText")) {
    return fail("cannot load " + url + ": " + (*result)["errorText"].asString());
  }
  const std::string frameId = (*result)["frameId"].asString();
  const std::string loaderId = (*result)["loaderId"].asString();
  // The browser gives a loaderId only for a new document. Going from /a to /a#b gives none, so
  // there is no load to wait for.
  if (loaderId.empty()) return fail("loading " + url + " made no new document");
  // Matching the frame and the loader keeps the load of an inner frame, or of an earlier document,
  // from ending the wait.
  return waitForEvent("Page.lifecycleEvent", since, options_.replyTimeout,
                      [&](const Json::Value& event) {
                        return event["name"].asString() == "load" &&
                               event["frameId"].asString() == frameId &&
                               event["loaderId"].asString() == loaderId;
                      })
      .has_value();
}

std::optional<Json::Value> BrowserClient::evaluate(const std::string& expression) {
  Json::Value params;
  params["expression"] = expression;
  // returnByValue asks for the value itself as JSON instead of a handle to an object in the page;
  // userGesture lets the script do what browsers allow only after a user's action.
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  params["userGesture"] = true;
  auto result = call("Runtime.evaluate", params);
  if (!result) return std::nullopt;
  if (result->isMember("exceptionDetails")) {
    const Json::Value& details = (*result)["exceptionDetails"];
    std::string text = details["exception"]["description"].asString();
    // A thrown Error has a description with its stack; a thrown plain value such as a string may
    // have none, and then the general text stands in.
    if (text.empty()) text = details["text"].asString();
    fail("the page threw on `" + expression + "`: " + text);
    return std::nullopt;
  }
  // An expression that gives undefined has no value member, so the caller gets a JSON null, which
  // differs from the empty optional of a failure.
  return (*result)["result"]["value"];
}

// The polling runs inside the page as one promise, so a wait costs one protocol call however often
// it checks. The expression is tried once before the clock is looked at, so a zero bound still
// tests it; an exception while it runs counts as false. It is pasted between parentheses and must
// be an expression, not statements. The answer comes only when the promise resolves, so `bound`
// has to stay below options_.replyTimeout.
bool BrowserClient::waitUntil(const std::string& expression, std::chrono::milliseconds bound) {
  const std::string poll =
      "new Promise(resolve => { const end = Date.now() + " + std::to_string(bound.count()) +
      "; (function check() { let v = false; try { v = (" + expression +
      "); } catch (e) {} if (v) resolve(true); else if (Date.now() > end) resolve(false);"
      " else setTimeout(check, 10); })(); })";
  auto value = evaluate(poll);
  if (!value) return false;
  if (!value->asBool()) return fail("`" + expression + "` stayed false for " + millis(bound));
  return true;
}

bool BrowserClient::setViewport(int width, int height) {
  Json::Value metrics;
  metrics["width"] = width;
  metrics["height"] = height;
  // At factor 1 a CSS pixel is one picture pixel: a 320 by 480 viewport gives a screenshot of that
  // size.
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  return call("Emulation.setDeviceMetricsOverride", metrics).has_value();
}

bool BrowserClient::resize(int width, int height, std::chrono::milliseconds bound) {
  if (!setViewport(width, height)) return false;
  if (!waitUntil("innerWidth === " + std::to_string(width) + " && innerHeight === " + std::to_string(height), bound))
    return false;
  // The page hears of the new size (its resize event) at its next frame,
  // before that frame's animation callbacks; a step taken before would find
  // the controls where the old size put them and click where they no
  // longer are.
  const auto framed = evaluate("new Promise((resolve) => requestAnimationFrame(() => resolve(true)))");
  return framed && framed->asBool();
}

bool BrowserClient::touch(TouchPhase phase, const std::vector<TouchPoint>& points, int modifiers) {
  const bool lifting = phase == TouchPhase::kEnd || phase == TouchPhase::kCancel;
  // True for the two wrong pairings: kEnd with a point (true against false) and kStart without one
  // (false against true).
  if (lifting != points.empty()) {
    return fail(lifting ? "a touch end or cancel lifts every finger and takes no points"
                        : "a touch start or move needs the fingers on the screen");
  }
  Json::Value params;
  params["type"] = touchType(phase);
  params["modifiers"] = modifiers;
  params["touchPoints"] = Json::Value(Json::arrayValue);
  for (const auto& p : points) {
    Json::Value point;
    point["x"] = p.x;
    point["y"] = p.y;
    point["id"] = p.id;
    params["touchPoints"].append(point);
  }
  return call("Input.dispatchTouchEvent", params).has_value();
}

bool BrowserClient::mouse(MousePhase phase, double x, double y, int modifiers) {
  Json::Value params;
  params["x"] = x;
  params["y"] = y;
  params["modifiers"] = modifiers;
  switch (phase) {
    case MousePhase::kPressed:
      params["type"] = "mousePressed";
      params["clickCount"] = 1;
      break;
    case MousePhase::kReleased:
      params["type"] = "mouseReleased";
      params["clickCount"] = 1;
      break;
    case MousePhase::kMoved:
      params["type"] = "mouseMoved";
      break;
  }
  // A move while the button is down is a drag.
  const bool down = phase == MousePhase::kPressed || (phase == MousePhase::kMoved && buttonDown_);
  params["button"] = (phase == MousePhase::kMoved && !buttonDown_) ? "none" : "left";
  params["buttons"] = down ? 1 : 0;
  if (!call("Input.dispatchMouseEvent", params)) return false;
  // Updated only after the browser took the event, so a failed press does not turn later moves
  // into drags. Moves leave it alone.
  if (phase != MousePhase::kMoved) buttonDown_ = phase == MousePhase::kPressed;
  return true;
}

bool BrowserClient::click(double x, double y) {
  // A press that fails is not followed by a release.
  return mouse(MousePhase::kPressed, x, y) && mouse(MousePhase::kReleased, x, y);
}

bool BrowserClient::insertText(const std::string& text) {
  Json::Value params;
  params["text"] = text;
  return call("Input.insertText", params).has_value();
}

bool BrowserClient::screenshot(const std::string& path) {
  Json::Value params;
  params["format"] = "png";
  auto result = call("Page.captureScreenshot", params);
  if (!result) return false;
  // The picture comes as base64 text inside the JSON answer and is decoded before anything is
  // written, so a bad answer leaves `path` untouched.
  auto png = decodeBase64Strict((*result)["data"].asString());
  if (!png) return fail("Page.captureScreenshot gave no base64 picture");
  if (!FileManager::writeAtomically(path, *png)) return fail("cannot write " + path);
  return true;
}

bool BrowserClient::close() {
  // A client without a browser has nothing to end. A repeated close, such as the destructor's
  // after an explicit one, gives the first result again and sends nothing.
  if (!browser_) return true;
  if (closed_) return *closed_;
  const std::string context = contextId_;
  if (options_.shared) {
    // Disposing the context closes its pages. A browser that cannot do
    // that is broken for the next client too: it is ended.
    const auto replyTimeout = options_.replyTimeout;
    // Disposal goes through call, which waits for replyTimeout, so that is lowered for this one
    // command: with the defaults, from 90000 to 10000 ms. The old value is put back afterwards.
    options_.replyTimeout = std::min(replyTimeout, options_.closeTimeout);
    Json::Value params;
    params["browserContextId"] = context;
    // Without a context id, as after a start that failed early, nothing can be disposed; this
    // counts as a failure and ends the shared browser. closed_ must still be unset here, or call
    // would refuse the command.
    const bool disposed = !context.empty() && call("Target.disposeBrowserContext", params, false).has_value();
    options_.replyTimeout = replyTimeout;
    if (!disposed) HeadlessBrowser::closeShared(browser_, options_.closeTimeout);
    closed_ = disposed;
  } else {
    std::string error;
    closed_ = browser_->close(options_.closeTimeout, &error);
    if (!error.empty()) fail(error);
  }
  // From here running() is false, while contextId_ stays, so a caller can still pass it to
  // sharedBrowserHolds.
  sessionId_.clear();
  return *closed_;
}

// Asks the running shared browsers in turn and stops at the first that holds the context. One that
// does not answer both questions ends the search without a value, as a false would claim more than
// is known. With no shared browser running the answer is false.
std::optional<bool> BrowserClient::sharedBrowserHolds(const std::string& contextId) {
  const std::chrono::milliseconds bound(30000);
  for (const auto& browser : HeadlessBrowser::sharedRunning()) {
    std::string error;
    const auto contexts = browser->call("Target.getBrowserContexts", Json::Value(Json::objectValue), "", bound, &error);
    const auto targets = browser->call("Target.getTargets", Json::Value(Json::objectValue), "", bound, &error);
    if (!contexts || !targets) return std::nullopt;
    for (const auto& id : (*contexts)["browserContextIds"]) {
      if (id.asString() == contextId) return true;
    }
    // A page still open in the context counts as holding it, even when the context is no longer
    // listed.
    for (const auto& target : (*targets)["targetInfos"]) {
      if (target["browserContextId"].asString() == contextId) return true;
    }
  }
  return false;
}

bool BrowserClient::running() const {
  return browser_ && !closed_ && !sessionId_.empty() && browser_->running();
}

// Starts at the offset noted by start, which is 0 for an own browser.
std::string BrowserClient::output() const { return browser_ ? browser_->output(outputFrom_) : ""; }

}  // namespace platform
