// An in-process TCP server on 127.0.0.1 that ends every connection as soon
// as it accepts it: with a reset (SO_LINGER 0, so the peer reads
// ECONNRESET) or with an orderly close (the peer reads end of stream); or,
// silent, that keeps every connection open without a word until the server
// goes (a peer that never answers). A thread of its own accepts until the
// destructor stops it.
#ifndef TESTS_SUPPORT_ABRUPT_SERVER_H_
#define TESTS_SUPPORT_ABRUPT_SERVER_H_

#include <atomic>
#include <thread>
#include <vector>

namespace testsupport {

enum class AbruptMode { kReset, kClose, kSilent };

class AbruptServer {
 public:
  explicit AbruptServer(AbruptMode mode);
  ~AbruptServer();
  AbruptServer(const AbruptServer&) = delete;
  AbruptServer& operator=(const AbruptServer&) = delete;

  // Listens on a port of its own choice; false when the socket cannot be made.
  bool start();
  int port() const { return port_; }
  // Connections accepted so far (and, unless silent, ended).
  int accepted() const { return accepted_.load(); }

 private:
  void run();

  AbruptMode mode_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = -1;
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // silent mode's open connections; the thread's own
  std::thread thread_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_ABRUPT_SERVER_H_
