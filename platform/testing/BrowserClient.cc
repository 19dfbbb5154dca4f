#include "platform/testing/BrowserClient.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "codec/Base64.h"
#include "platform/FileManager.h"
#include "platform/testing/NulFrames.h"

namespace platform {
namespace {

constexpr std::size_t kMaxKeptEvents = 10000;

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

std::optional<Json::Value> parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
  return value;
}

bool isElfExecutable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR)) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  const bool elf = ::read(fd, magic, sizeof magic) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  ::close(fd);
  return elf;
}

std::string touchType(BrowserClient::TouchPhase phase) {
  switch (phase) {
    case BrowserClient::TouchPhase::kStart: return "touchStart";
    case BrowserClient::TouchPhase::kMove: return "touchMove";
    case BrowserClient::TouchPhase::kEnd: return "touchEnd";
    case BrowserClient::TouchPhase::kCancel: return "touchCancel";
  }
  return "";
}

std::string millis(std::chrono::milliseconds bound) {
  return std::to_string(bound.count()) + " ms";
}

}  // namespace

std::string BrowserClient::findBrowser(std::string* why) {
  // The package's file list, not PATH: the command there is a wrapper script.
  std::unique_ptr<FILE, int (*)(FILE*)> list(popen("dpkg-query -L chromium 2>/dev/null", "r"),
                                             pclose);
  if (!list) {
    *why = "cannot run dpkg-query";
    return "";
  }
  std::string found;
  char line[4096];
  while (fgets(line, sizeof line, list.get())) {
    std::string path(line);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, "chromium") != 0) {
      continue;
    }
    if (found.empty() && isElfExecutable(path)) found = path;
  }
  if (found.empty()) *why = "the chromium package is not installed (no browser binary in its file list)";
  return found;
}

BrowserClient::BrowserClient() = default;

BrowserClient::~BrowserClient() {
  if (process_.pid() > 0) close();
  if (!profileDir_.empty()) FileManager::remove(profileDir_);
}

bool BrowserClient::fail(const std::string& reason) {
  failure_ = reason;
  if (pageCrashed_) failure_ += " (the page's renderer crashed before)";
  return false;
}

bool BrowserClient::start(const Options& options) {
  if (process_.pid() > 0) return fail("already started");
  options_ = options;
  std::string why;
  const std::string binary = findBrowser(&why);
  if (binary.empty()) return fail(why);
  auto dir = FileManager::makeTempDirectory("/tmp/browser-client-");
  if (!dir) return fail("cannot make a temporary folder");
  profileDir_ = *dir;
  outputPath_ = profileDir_ + "/output.log";

  // One socket serves both directions; a socket (unlike a pipe) lets writes
  // to a dead browser fail with an error instead of SIGPIPE.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return fail("socketpair failed: " + std::string(strerror(errno)));
  }
  const std::vector<std::string> argv = {
      binary,
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // A container's /dev/shm may be a few MB: renderers would crash.
      "--disable-dev-shm-usage",
      "--user-data-dir=" + profileDir_ + "/profile",
      "--remote-debugging-pipe",
  };
  std::string error;
  const bool started = process_.start(argv, {{pair[1], 3}, {pair[1], 4}}, outputPath_, &error);
  ::close(pair[1]);
  if (!started) {
    ::close(pair[0]);
    return fail("cannot start the browser: " + error);
  }
  toBrowser_ = pair[0];
  reader_ = std::thread([this, fd = pair[0]] { readLoop(fd); });
  return attachPage();
}

void BrowserClient::setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds close) {
  options_.replyTimeout = reply;
  options_.closeTimeout = close;
}

bool BrowserClient::attachPage() {
  std::string targetId;
  if (auto targets = call("Target.getTargets", Json::Value(Json::objectValue), false)) {
    for (const auto& t : (*targets)["targetInfos"]) {
      if (t["type"].asString() == "page") {
        targetId = t["targetId"].asString();
        break;
      }
    }
  } else {
    return false;
  }
  if (targetId.empty()) {
    Json::Value params;
    params["url"] = "about:blank";
    auto made = call("Target.createTarget", params, false);
    if (!made) return false;
    targetId = (*made)["targetId"].asString();
  }
  Json::Value attach;
  attach["targetId"] = targetId;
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
  Json::Value metrics;
  metrics["width"] = options_.width;
  metrics["height"] = options_.height;
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = false;
  if (!call("Emulation.setDeviceMetricsOverride", metrics)) return false;
  Json::Value touch;
  touch["enabled"] = true;
  touch["maxTouchPoints"] = 5;
  return call("Emulation.setTouchEmulationEnabled", touch).has_value();
}

void BrowserClient::readLoop(int fd) {
  NulFrames frames;
  std::vector<char> buffer(64 * 1024);
  std::vector<std::string> messages;
  std::string error;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    messages.clear();
    if (!frames.feed(buffer.data(), static_cast<std::size_t>(n), &messages)) {
      error = "a message from the browser exceeded the size limit";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& text : messages) {
      auto message = parse(text);
      if (!message || !message->isObject()) continue;
      if (message->isMember("id")) {
        auto waiting = waiting_.find((*message)["id"].asUInt64());
        if (waiting != waiting_.end()) waiting->second = std::move(*message);
      } else if (message->isMember("method")) {
        if ((*message)["method"].asString() == "Inspector.targetCrashed") pageCrashed_ = true;
        events_.push_back(Event{(*message)["method"].asString(),
                                (*message)["sessionId"].asString(), (*message)["params"]});
        if (events_.size() > kMaxKeptEvents) {
          events_.pop_front();
          ++eventsDropped_;
        }
      }
    }
    changed_.notify_all();
    if (!error.empty()) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  streamEnded_ = true;
  streamError_ = error.empty() ? "the browser closed its end of the pipe" : error;
  changed_.notify_all();
}

bool BrowserClient::send(const Json::Value& message) {
  const std::string framed = nulFrame(compact(message));
  std::size_t sent = 0;
  while (sent < framed.size()) {
    ssize_t n = ::send(toBrowser_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write to the browser: " + std::string(strerror(errno)));
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Json::Value> BrowserClient::call(const std::string& method,
                                               const Json::Value& params, bool session) {
  if (toBrowser_ < 0) {
    fail(method + ": the browser is not running");
    return std::nullopt;
  }
  Json::Value message;
  message["method"] = method;
  message["params"] = params;
  if (session) {
    if (sessionId_.empty()) {
      fail(method + ": no page attached");
      return std::nullopt;
    }
    message["sessionId"] = sessionId_;
  }
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (streamEnded_) {
      fail(method + ": " + streamError_);
      return std::nullopt;
    }
    id = nextId_++;
    waiting_[id];
  }
  message["id"] = static_cast<Json::UInt64>(id);
  if (!send(message)) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.erase(id);
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A crashed page never answers its session's calls.
  const bool answered = changed_.wait_for(lock, options_.replyTimeout, [&] {
    return waiting_[id].has_value() || streamEnded_ || (session && pageCrashed_);
  });
  std::optional<Json::Value> reply = std::move(waiting_[id]);
  waiting_.erase(id);
  const std::string ended = streamEnded_ ? streamError_ : "no answer";
  lock.unlock();
  if (!reply) {
    fail(answered ? method + ": " + ended
                  : "no answer to " + method + " within " + millis(options_.replyTimeout));
    return std::nullopt;
  }
  if (reply->isMember("error")) {
    fail(method + " failed: " + (*reply)["error"]["message"].asString());
    return std::nullopt;
  }
  return (*reply)["result"];
}

uint64_t BrowserClient::eventCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eventsDropped_ + events_.size();
}

std::optional<Json::Value> BrowserClient::waitForEvent(
    const std::string& method, uint64_t since, std::chrono::milliseconds bound,
    const std::function<bool(const Json::Value&)>& match) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Json::Value> found;
  changed_.wait_for(lock, bound, [&] {
    const uint64_t first = since > eventsDropped_ ? since - eventsDropped_ : 0;
    for (uint64_t i = first; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.method == method && (e.sessionId.empty() || e.sessionId == sessionId_) &&
          (!match || match(e.params))) {
        found = e.params;
        return true;
      }
    }
    return streamEnded_;
  });
  if (!found) {
    fail(streamEnded_ ? "waiting for " + method + ": " + streamError_
                      : "no " + method + " within " + millis(bound));
  }
  return found;
}

bool BrowserClient::navigate(const std::string& url) {
  const uint64_t since = eventCount();
  Json::Value params;
  params["url"] = url;
  auto result = call("Page.navigate", params);
  if (!result) return false;
  if (result->isMember("errorText")) {
    return fail("cannot load " + url + ": " + (*result)["errorText"].asString());
  }
  const std::string frameId = (*result)["frameId"].asString();
  const std::string loaderId = (*result)["loaderId"].asString();
  if (loaderId.empty()) return fail("loading " + url + " made no new document");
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
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  params["userGesture"] = true;
  auto result = call("Runtime.evaluate", params);
  if (!result) return std::nullopt;
  if (result->isMember("exceptionDetails")) {
    const Json::Value& details = (*result)["exceptionDetails"];
    std::string text = details["exception"]["description"].asString();
    if (text.empty()) text = details["text"].asString();
    fail("the page threw on `" + expression + "`: " + text);
    return std::nullopt;
  }
  return (*result)["result"]["value"];
}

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

bool BrowserClient::touch(TouchPhase phase, const std::vector<TouchPoint>& points, int modifiers) {
  const bool lifting = phase == TouchPhase::kEnd || phase == TouchPhase::kCancel;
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
  if (phase != MousePhase::kMoved) buttonDown_ = phase == MousePhase::kPressed;
  return true;
}

bool BrowserClient::click(double x, double y) {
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
  auto png = decodeBase64Strict((*result)["data"].asString());
  if (!png) return fail("Page.captureScreenshot gave no base64 picture");
  if (!FileManager::writeAtomically(path, *png)) return fail("cannot write " + path);
  return true;
}

bool BrowserClient::close() {
  if (process_.pid() <= 0) return true;
  if (closed_) return *closed_;
  bool onRequest = false;
  if (!process_.reaped()) {
    // A browser that already dropped the pipe cannot close on request.
    const bool answering = running();
    const auto deadline = std::chrono::steady_clock::now() + options_.closeTimeout;
    const auto replyTimeout = options_.replyTimeout;
    options_.replyTimeout = std::min(replyTimeout, options_.closeTimeout);
    // The browser may end before it answers; only its exit counts.
    call("Browser.close", Json::Value(Json::objectValue), false);
    options_.replyTimeout = replyTimeout;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    onRequest = answering && process_.waitExit(std::max(left, std::chrono::milliseconds(0))) &&
                process_.waitGroupGone(options_.closeTimeout);
    if (!onRequest) process_.killGroup();
  }
  if (toBrowser_ >= 0) {
    ::shutdown(toBrowser_, SHUT_RDWR);  // wakes the reader even if a child kept the socket
    if (reader_.joinable()) reader_.join();
    ::close(toBrowser_);
    toBrowser_ = -1;
  }
  sessionId_.clear();
  closed_ = onRequest && !process_.groupAlive();
  if (process_.groupAlive()) fail("processes of the browser's group would not end");
  return *closed_;
}

bool BrowserClient::running() const {
  if (process_.pid() <= 0 || process_.reaped()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !streamEnded_;
}

std::string BrowserClient::output() const {
  if (outputPath_.empty()) return "";
  return FileManager::readFile(outputPath_).value_or("");
}

}  // namespace platform
