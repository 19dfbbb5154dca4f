// A scripted HTTP peer on 127.0.0.1 for answers that real servers do not
// send (malformed framing, odd header lines, interim answers, slow drips,
// stalls). Every request it reads, on any connection, gets the next reply
// of the script; once the script is used up its last reply repeats. A
// reply may be written in pieces with a pause between them (TCP_NODELAY,
// so each piece leaves as its own segment), and says what happens after
// it: wait for the next request on the same connection, close, or hold the
// connection open without a word until the client leaves.
//
// One thread accepts; each connection has a thread of its own. The
// destructor ends them all.
#ifndef TESTS_SUPPORT_SCRIPTED_SERVER_H_
#define TESTS_SUPPORT_SCRIPTED_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ScriptedReply {
  enum class After { kNextRequest, kClose, kHold };

  std::string bytes;
  std::size_t pieceSize = 0;  // 0: all bytes in one write
  // Before every piece but the first; with a prefix, before the first too.
  std::chrono::milliseconds pause{0};
  After after = After::kNextRequest;
  // Bytes written at once before the pieces (a header block before a
  // dripped body, the first part of an answer split at one position).
  std::string prefix;
  // Runs on the server's thread once the prefix is out, before the pieces:
  // a test's gate that holds the rest back until the client has shown it
  // handled the prefix (load cannot then merge the two into one read).
  std::function<void()> afterPrefix;
  // Sent as soon as the request's header block is in, before its body is
  // read (a server that answers a request it will not serve at once); the
  // body is read after it.
  bool beforeBody = false;
};

// A reply written at once.
ScriptedReply makeReply(const std::string& bytes, ScriptedReply::After after = ScriptedReply::After::kNextRequest);

class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptedReply> script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Listens on a port of its own choice; false when the socket cannot be made.
  bool start();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

  // Connections accepted so far.
  int connections() const { return connections_.load(); }
  // Connections the client ended while the server still waited on them.
  int closedByClient() const { return closedByClient_.load(); }
  // Every request received (header block and body), in arrival order.
  std::vector<std::string> requests() const;

 private:
  void acceptLoop();
  void serve(int fd);
  // Reads until done() holds; false when the client closed or the server
  // stops.
  bool readUntil(int fd, std::string* buffer, const std::function<bool()>& done);
  const ScriptedReply& takeReply();
  bool sendReply(int fd, const ScriptedReply& reply);
  bool sendAll(int fd, const char* bytes, std::size_t size);
  // Waits until the client closes or the server stops.
  void holdUntilClientLeaves(int fd);
  bool waitReadable(int fd);

  const std::vector<ScriptedReply> script_;
  int listenFd_ = -1;
  int port_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closedByClient_{0};
  std::atomic<std::size_t> nextReply_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::thread acceptThread_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SCRIPTED_SERVER_H_
