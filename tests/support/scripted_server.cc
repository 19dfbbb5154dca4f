/*
 * Plays a fixed list of replies to HTTP clients over real sockets. One thread accepts and gives
 * each connection its own thread in serve(), which gathers a request in a buffer, logs it and
 * writes the next reply. The script is constant and read without a lock, an atomic counter marks
 * the place in it, and the mutex guards the request log and the thread list. Waits for input are
 * short polls, so a loop soon sees the stop flag, which the destructor depends on to join the
 * threads.
 */
#include "support/scripted_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "support/peer_process.h"

namespace testsupport {

namespace {

// The longest single poll, and so roughly how long an idle thread takes to notice stopping_.
constexpr int kPollMs = 50;

// The Content-Length of a request header block, 0 when it has none.
std::size_t requestBodyLength(const std::string& head) {
  std::string lower;
  for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of "\r\ncontent-length:"; strtoull skips the blanks after it and stops at the
  // line's end.
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

ScriptedServer::ScriptedServer(std::vector<ScriptedReply> script) : script_(std::move(script)) {}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  // The accept thread goes first: once it has ended, nothing adds to threads_. The others are
  // joined outside the lock because serve() takes mutex_ to log a request and would otherwise
  // deadlock with this join.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  if (listenFd_ >= 0) close(listenFd_);
}

bool ScriptedServer::start() {
  // An empty script is refused because the index arithmetic uses size() - 1, which would wrap
  // round at zero.
  if (acceptThread_.joinable() || script_.empty()) return false;
  listenFd_ = listenLoopback(64, &port_);
  if (listenFd_ < 0) return false;
  acceptThread_ = std::thread(&ScriptedServer::acceptLoop, this);
  return true;
}

ScriptedReply makeReply(const std::string& bytes, ScriptedReply::After after) {
  ScriptedReply r;
  r.bytes = bytes;
  r.after = after;
  return r;
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::acceptLoop() {
  while (!stopping_) {
    if (!waitReadable(listenFd_)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connections_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.emplace_back(&ScriptedServer::serve, this, fd);
  }
}

bool ScriptedServer::waitReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, kPollMs) > 0;
}

void ScriptedServer::serve(int fd) {
  std::string buffer;
  std::size_t headLength = 0;
  const auto headIn = [&] {
    const std::size_t end = buffer.find("\r\n\r\n");
    headLength = end == std::string::npos ? 0 : end + 4;
    return headLength > 0;
  };
  while (readUntil(fd, &buffer, headIn)) {
    // Cutting 2 bytes drops the blank line but keeps the last header's line end. A header block of
    // 60 bytes with "Content-Length: 5" gives a total of 65.
    const std::size_t total = headLength + requestBodyLength(buffer.substr(0, headLength - 2));
    const ScriptedReply* early = nullptr;
    // Only looks at the next reply; the script moves on in takeReply().
    if (script_[std::min(nextReply_.load(), script_.size() - 1)].beforeBody) {
      early = &takeReply();
      if (!sendReply(fd, *early)) break;
    }
    if (!readUntil(fd, &buffer, [&] { return buffer.size() >= total; })) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(buffer.substr(0, total));
    }
    // Bytes beyond this request stay in the buffer, so a request the client sent ahead is found
    // before the next recv.
    buffer.erase(0, total);
    const ScriptedReply& reply = early ? *early : takeReply();
    if (!early && !sendReply(fd, reply)) break;
    if (reply.after == ScriptedReply::After::kClose) break;
    if (reply.after == ScriptedReply::After::kHold) {
      holdUntilClientLeaves(fd);
      break;
    }
  }
  close(fd);
}

const ScriptedReply& ScriptedServer::takeReply() {
  // With three replies, requests 0 to 4 get replies 0, 1, 2, 2, 2.
  return script_[std::min(nextReply_.fetch_add(1), script_.size() - 1)];
}

bool ScriptedServer::readUntil(int fd, std::string* buffer, const std::function<bool()>& done) {
  for (;;) {
    // Tested before waiting, as the buffer may already hold enough.
    if (done()) return true;
    if (stopping_) return false;
    if (!waitReadable(fd)) continue;
    char chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closedByClient_.fetch_add(1);
      return false;
    }
    buffer->append(chunk, static_cast<std::size_t>(n));
  }
}

bool ScriptedServer::sendAll(int fd, const char* bytes, std::size_t size) {
  std::size_t at = 0;
  while (at < size) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool ScriptedServer::sendReply(int fd, const ScriptedReply& reply) {
  if (!reply.prefix.empty() && !sendAll(fd, reply.prefix.data(), reply.prefix.size())) return false;
  if (reply.afterPrefix) reply.afterPrefix();
  // Ten bytes with a pieceSize of 4 go out as 4, 4 and 2. With no bytes the step is 0, but then
  // the loop does not run.
  const std::size_t step = reply.pieceSize == 0 ? reply.bytes.size() : reply.pieceSize;
  for (std::size_t at = 0; at < reply.bytes.size(); at += step) {
    if ((at > 0 || !reply.prefix.empty()) && reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
    // Straight from the script: a reply of many megabytes is not copied.
    if (stopping_ || !sendAll(fd, reply.bytes.data() + at, std::min(step, reply.bytes.size() - at))) return false;
  }
  return true;
}

void ScriptedServer::holdUntilClientLeaves(int fd) {
  while (!stopping_) {
    if (!waitReadable(fd)) continue;
    char chunk[4096];
    if (recv(fd, chunk, sizeof chunk, 0) <= 0) {
      closedByClient_.fetch_add(1);
      return;
    }
  }
}

}  // namespace testsupport
