// Helpers for tests that run real peers (servers from Debian packages or our
// testbed programs) on loopback: free ports, temporary folders and a child
// process that is always stopped when the test ends.
#ifndef TESTS_SUPPORT_PEER_PROCESS_H_
#define TESTS_SUPPORT_PEER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A port on 127.0.0.1 that was free for both TCP and UDP a moment ago, taken
// at random below the system's ephemeral range so that no socket bound to
// port 0 can take it before the test uses it. type (SOCK_STREAM or
// SOCK_DGRAM) is what the caller means to use it for.
int pickFreePort(int type);

// A TCP socket listening on 127.0.0.1 at a port the system picks (close on
// exec), with that port in *port; -1 when it cannot be made. Kept open, so
// no other test can take the port.
int listenLoopback(int backlog, int* port);

struct LoopbackOptions {
  // Above 0: each read gives up after this many seconds, so a server that
  // never answers fails the test instead of hanging it.
  int readBoundSeconds = 0;
  // Above 0: the socket's receive buffer, set before connecting so that a
  // server's output backs up early.
  int receiveBuffer = 0;
};

// A blocking TCP socket connected to 127.0.0.1:port, or -1.
int connectLoopback(int port, LoopbackOptions options = {});

// Full path of an installed program, searched in PATH and the sbin folders;
// empty when it is not installed.
std::string findProgram(const std::string& name);

// A fresh folder under /tmp, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes a file below the folder and returns its full path.
  std::string writeFile(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A child process with standard output and error sent to a log file. The
// destructor stops it (SIGTERM, then SIGKILL after a grace period) and prints
// the log when the running test has failed.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts argv[0] (a full path) with the arguments; false when fork/exec fails.
  bool start(const std::vector<std::string>& argv, const std::string& logPath);
  // Waits until something accepts TCP connections on 127.0.0.1:port.
  bool waitForTcpPort(int port,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool running() const;
  void stop();
  pid_t pid() const { return pid_; }
  // A file the peer writes its own log to; log() shows it after the output.
  void addLogFile(const std::string& path) { extraLogs_.push_back(path); }
  // What the process has written so far.
  std::string log() const;

 private:
  pid_t pid_ = -1;
  std::string program_;
  std::string logPath_;
  std::vector<std::string> extraLogs_;
};

// Starts a peer that listens on `count` ports picked here and waits until
// every one accepts. launch(ports) starts `process`; when the peer dies before
// accepting (another test took a port in between) it is started again on new
// ports. On success *ports holds the ports in use.
bool startOnFreePorts(PeerProcess& process, int count, std::vector<int>* ports,
                      const std::function<bool(const std::vector<int>&)>& launch);

// Runs a command to completion and returns its exit status (-1 on failure to
// start); its output goes to outPath when given.
int runCommand(const std::vector<std::string>& argv, const std::string& outPath = "");

std::string readFile(const std::string& path);

// Waits until the file exists with some content (a program's ports file,
// written whole by rename) and reads it; false after the timeout. The
// default is a start on a machine busy with other tests' programs (a camera
// that first makes its media took over 20 s at a load of five a core).
bool waitForFile(const std::string& path, std::string* content,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PEER_PROCESS_H_
