#include "platform/testing/HeadlessBrowser.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/FileManager.h"
#include "platform/testing/NulFrames.h"

namespace platform {
namespace {

constexpr std::chrono::milliseconds kExitCloseBound{10000};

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

std::string millis(std::chrono::milliseconds bound) { return std::to_string(bound.count()) + " ms"; }

// The browsers the tests can drive, the preferred first: the headless
// shell starts and draws for a fraction of the full browser's CPU.
constexpr const char* kBrowserPackages[] = {"chromium-headless-shell", "chromium"};

bool isHeadlessShell(const std::string& binary) {
  const std::string name = "/chromium-headless-shell";
  return binary.size() >= name.size() && binary.compare(binary.size() - name.size(), name.size(), name) == 0;
}

// The executable named like the package in the package's file list, not
// the command on PATH: that one is a wrapper script whose browser would
// outlive a kill. Empty, with the reason in *why, when there is none.
std::string packageBinary(const std::string& package, std::string* why) {
  const std::string query = "dpkg-query -L " + package + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> list(popen(query.c_str(), "r"), pclose);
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
    if (slash == std::string::npos || path.compare(slash + 1, std::string::npos, package) != 0) continue;
    if (found.empty() && isElfExecutable(path)) found = path;
  }
  if (found.empty()) *why = "the " + package + " package is not installed (no browser binary in its file list)";
  return found;
}

// The program's shared browsers, one per binary. Closed when the program
// ends, by the process that started them only: a forked child that exits
// normally must not close its parent's browser.
struct SharedSlots {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<HeadlessBrowser>> byBinary;
  ~SharedSlots() {
    std::string error;
    for (auto& entry : byBinary) {
      if (entry.second) entry.second->close(kExitCloseBound, &error);
    }
  }
};

SharedSlots& sharedSlots() {
  static SharedSlots slots;
  return slots;
}

}  // namespace

std::string HeadlessBrowser::findBrowser(std::string* why, bool pdfViewer) {
  // Asked once a program: every browser test's set-up asks.
  static std::mutex mutex;
  static std::map<bool, std::pair<std::string, std::string>> found;
  std::lock_guard<std::mutex> lock(mutex);
  auto known = found.find(pdfViewer);
  if (known == found.end()) {
    std::string reasons;
    std::string binary;
    for (const char* package : kBrowserPackages) {
      // The shell has no PDF viewer: a PDF in a frame never loads there.
      if (pdfViewer && isHeadlessShell(std::string("/") + package)) continue;
      std::string reason;
      binary = packageBinary(package, &reason);
      if (!binary.empty()) break;
      reasons += (reasons.empty() ? "" : "; ") + reason;
    }
    known = found.emplace(pdfViewer, std::make_pair(binary, binary.empty() ? reasons : "")).first;
  }
  if (known->second.first.empty()) *why = known->second.second;
  return known->second.first;
}

std::shared_ptr<HeadlessBrowser> HeadlessBrowser::start(std::string* why, bool pdfViewer) {
  const std::string binary = findBrowser(why, pdfViewer);
  if (binary.empty()) return nullptr;
  std::shared_ptr<HeadlessBrowser> browser(new HeadlessBrowser());
  if (!browser->launch(binary, why)) return nullptr;
  return browser;
}

std::shared_ptr<HeadlessBrowser> HeadlessBrowser::shared(std::string* why, bool pdfViewer) {
  const std::string binary = findBrowser(why, pdfViewer);
  if (binary.empty()) return nullptr;
  SharedSlots& slots = sharedSlots();
  std::lock_guard<std::mutex> lock(slots.mutex);
  std::shared_ptr<HeadlessBrowser>& browser = slots.byBinary[binary];
  if (browser && browser->running()) return browser;
  if (browser) {
    // It died or broke: make sure nothing of it is left before the next.
    std::string error;
    browser->close(kExitCloseBound, &error);
    browser.reset();
  }
  browser = start(why, pdfViewer);
  return browser;
}

std::vector<std::shared_ptr<HeadlessBrowser>> HeadlessBrowser::sharedRunning() {
  SharedSlots& slots = sharedSlots();
  std::lock_guard<std::mutex> lock(slots.mutex);
  std::vector<std::shared_ptr<HeadlessBrowser>> running;
  for (const auto& entry : slots.byBinary) {
    if (entry.second && entry.second->running()) running.push_back(entry.second);
  }
  return running;
}

bool HeadlessBrowser::closeShared(const std::shared_ptr<HeadlessBrowser>& browser,
                                  std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<HeadlessBrowser>> ending;
  {
    SharedSlots& slots = sharedSlots();
    std::lock_guard<std::mutex> lock(slots.mutex);
    for (auto& entry : slots.byBinary) {
      if (entry.second && (!browser || browser == entry.second)) ending.push_back(std::move(entry.second));
    }
  }
  bool closed = true;
  for (const auto& one : ending) {
    std::string error;
    closed = one->close(bound, &error) && closed;
  }
  return closed;
}

HeadlessBrowser::~HeadlessBrowser() {
  std::string error;
  close(kExitCloseBound, &error);
  if (!profileDir_.empty() && owner_ == getpid()) FileManager::remove(profileDir_);
}

bool HeadlessBrowser::launch(const std::string& binary, std::string* why) {
  auto dir = FileManager::makeTempDirectory("/tmp/browser-client-");
  if (!dir) {
    *why = "cannot make a temporary folder";
    return false;
  }
  owner_ = getpid();
  profileDir_ = *dir;
  outputPath_ = profileDir_ + "/output.log";

  // One socket serves both directions; a socket (unlike a pipe) lets writes
  // to a dead browser fail with an error instead of SIGPIPE.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *why = "socketpair failed: " + std::string(strerror(errno));
    return false;
  }
  std::vector<std::string> argv = {
      binary,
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
  // The shell is headless only; the full browser must be told. The shell
  // hints fonts fully by default, rounding each glyph's advance to a whole
  // pixel: text would be wider or narrower than it measures elsewhere.
  if (isHeadlessShell(binary)) {
    argv.push_back("--font-render-hinting=none");
  } else {
    argv.insert(argv.begin() + 1, "--headless=new");
  }
  // Its singleton socket's folder goes in the profile folder, removed with
  // it, instead of staying in /tmp after a browser that was killed.
  process_.setEnvironment("TMPDIR", profileDir_);
  std::string error;
  const bool started = process_.start(argv, {{pair[1], 3}, {pair[1], 4}}, outputPath_, &error);
  ::close(pair[1]);
  if (!started) {
    ::close(pair[0]);
    *why = "cannot start the browser: " + error;
    return false;
  }
  socket_ = pair[0];
  reader_ = std::thread([this, fd = pair[0]] { readLoop(fd); });
  return true;
}

void HeadlessBrowser::readLoop(int fd) {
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
        const std::string session = (*message)["sessionId"].asString();
        if ((*message)["method"].asString() == "Inspector.targetCrashed") crashed_.insert(session);
        events_.push_back(Event{(*message)["method"].asString(), session, (*message)["params"]});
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

bool HeadlessBrowser::send(const std::string& framed, std::string* error) {
  std::size_t sent = 0;
  while (sent < framed.size()) {
    ssize_t n = ::send(socket_, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write to the browser: " + std::string(strerror(errno));
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<Json::Value> HeadlessBrowser::call(const std::string& method, const Json::Value& params,
                                                 const std::string& session,
                                                 std::chrono::milliseconds bound, std::string* error) {
  Json::Value message;
  message["method"] = method;
  message["params"] = params;
  if (!session.empty()) message["sessionId"] = session;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ < 0) {
      *error = method + ": the browser is not running";
      return std::nullopt;
    }
    if (streamEnded_) {
      *error = method + ": " + streamError_;
      return std::nullopt;
    }
    id = nextId_++;
    waiting_[id];
  }
  message["id"] = static_cast<Json::UInt64>(id);
  bool sent;
  {
    // The frames of two threads must not interleave, and close() must not
    // take the socket away meanwhile. Not under mutex_: the reader needs it
    // to drain the browser while a long frame goes out.
    std::lock_guard<std::mutex> sending(sending_);
    sent = socket_ >= 0 && send(nulFrame(compact(message)), error);
    if (socket_ < 0) *error = method + ": the browser is not running";
  }
  if (!sent) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.erase(id);
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const bool answered = changed_.wait_for(lock, bound, [&] {
    return waiting_[id].has_value() || streamEnded_ || (!session.empty() && crashed_.count(session) > 0);
  });
  std::optional<Json::Value> reply = std::move(waiting_[id]);
  waiting_.erase(id);
  const std::string ended = streamEnded_ ? streamError_ : "no answer";
  lock.unlock();
  if (!reply) {
    *error = answered ? method + ": " + ended : "no answer to " + method + " within " + millis(bound);
    return std::nullopt;
  }
  if (reply->isMember("error")) {
    *error = method + " failed: " + (*reply)["error"]["message"].asString();
    return std::nullopt;
  }
  return (*reply)["result"];
}

uint64_t HeadlessBrowser::eventCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eventsDropped_ + events_.size();
}

std::optional<Json::Value> HeadlessBrowser::waitForEvent(
    const std::string& method, const std::string& session, uint64_t since, std::chrono::milliseconds bound,
    const std::function<bool(const Json::Value&)>& match, std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  std::optional<Json::Value> found;
  changed_.wait_for(lock, bound, [&] {
    const uint64_t first = since > eventsDropped_ ? since - eventsDropped_ : 0;
    for (uint64_t i = first; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.method == method && (e.session.empty() || e.session == session) && (!match || match(e.params))) {
        found = e.params;
        return true;
      }
    }
    return streamEnded_;
  });
  if (!found) {
    *error = streamEnded_ ? "waiting for " + method + ": " + streamError_ : "no " + method + " within " + millis(bound);
  }
  return found;
}

bool HeadlessBrowser::crashed(const std::string& session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return crashed_.count(session) > 0;
}

bool HeadlessBrowser::close(std::chrono::milliseconds bound, std::string* error) {
  std::lock_guard<std::mutex> closing(closing_);
  if (process_.pid() <= 0) return true;
  if (owner_ != getpid()) {
    *error = "the browser belongs to the process that started it";
    return false;
  }
  if (closed_) return *closed_;
  bool onRequest = false;
  if (!process_.reaped()) {
    // A browser that already dropped the pipe cannot close on request.
    const bool answering = running();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The browser may end before it answers; only its exit counts.
    std::string ignored;
    call("Browser.close", Json::Value(Json::objectValue), "", bound, &ignored);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    onRequest = answering && process_.waitExit(std::max(left, std::chrono::milliseconds(0))) &&
                process_.waitGroupGone(bound);
    if (!onRequest) process_.killGroup();
  }
  {
    std::lock_guard<std::mutex> sending(sending_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);  // wakes the reader even if a child kept the socket
  }
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard<std::mutex> sending(sending_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    streamEnded_ = true;
    if (streamError_.empty()) streamError_ = "the browser was closed";
  }
  changed_.notify_all();
  closed_ = onRequest && !process_.groupAlive();
  if (process_.groupAlive()) *error = "processes of the browser's group would not end";
  return *closed_;
}

bool HeadlessBrowser::running() const {
  if (process_.pid() <= 0 || process_.reaped()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return !streamEnded_;
}

std::string HeadlessBrowser::output(std::size_t from) const {
  if (outputPath_.empty()) return "";
  const std::string all = FileManager::readFile(outputPath_).value_or("");
  return from < all.size() ? all.substr(from) : "";
}

std::size_t HeadlessBrowser::outputSize() const {
  struct stat info;
  if (outputPath_.empty() || ::stat(outputPath_.c_str(), &info) != 0) return 0;
  return static_cast<std::size_t>(info.st_size);
}

}  // namespace platform
