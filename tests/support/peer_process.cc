/*
 * Runs child programs and reaches them over loopback TCP. A peer's life goes from drawing ports,
 * through fork and exec into its own process group, to polling by connecting until it accepts, and
 * ends with signals and a reaping wait. The member pid_ ties these steps together: it is set by
 * start() and cleared by stop(), and while it is set another start() is refused. One-off commands
 * take a shorter path that blocks until the child exits.
 */
#include "support/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The pointers alias the strings of argv, so argv must outlive the result and stay unchanged. The
// closing null marks the end of the list for exec. Callers build it before fork, which spares the
// child the allocation.
std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// Binds without listening and closes at once, so the answer holds only for that moment.
bool portIsFree(int type, int port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a = loopback(port);
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

}  // namespace

int pickFreePort(int /*type*/) {
  // Ports the kernel hands out for port 0 (other tests' clients, agents,
  // peers' outgoing connections) can take a port between our pick and the
  // peer's bind; ports below that range are only ever taken on purpose.
  int low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // Only the first number, the low end of the range, is read. If the file cannot be opened, low
  // keeps 32768.
  range >> low;
  const int first = 10000;
  if (low - first > 1000) {
    // Threads share one generator, hence the mutex. The random seed makes test processes that run
    // side by side draw different ports.
    static std::mutex mutex;
    static std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
      int port;
      {
        std::lock_guard<std::mutex> guard(mutex);
        // With low at 32768 this is 10000 plus 0 to 22767, so 10000 to 32767.
        port = first + static_cast<int>(random() % static_cast<unsigned>(low - first));
      }
      // Peers such as coturn bind the port for both TCP and UDP.
      if (portIsFree(SOCK_STREAM, port) && portIsFree(SOCK_DGRAM, port)) return port;
    }
  }
  // Reached when fewer than 1001 ports lie below the range or 200 draws found none free: the
  // kernel then picks one itself.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. On failure
// *port is left untouched.
int listenLoopback(int backlog, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(int port, LoopbackOptions options) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (options.receiveBuffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
  }
  if (options.readBoundSeconds > 0) {
    const timeval bound{options.readBoundSeconds, 0};
    // A read that gets nothing within the bound returns -1 with errno EAGAIN.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  }
  sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string findProgram(const std::string& name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  // Appended last, so a program found through PATH wins over one in these folders.
  path += ":/usr/local/sbin:/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty entry, as in "/bin::/usr/bin", would otherwise search the root folder.
    if (dir.empty()) continue;
    std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/hrtest.XXXXXX";
  char* p = mkdtemp(tmpl);
  // An empty path_ marks a failed mkdtemp, and the destructor then removes nothing.
  path_ = p ? p : "";
  if (!path_.empty()) chmod(path_.c_str(), 0755);  // daemons may drop privileges
}

TempDir::~TempDir() {
  // Errors in removal go to ec instead of being thrown out of a destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string TempDir::writeFile(const std::string& name, const std::string& content) const {
  std::string full = path_ + "/" + name;
  // name may contain subfolders, such as "a/b.conf"; they are made here.
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned.
  std::ofstream(full, std::ios::binary) << content;
  return full;
}

PeerProcess::~PeerProcess() {
  // Stopping first lets the log printed below include what the peer wrote while ending.
  stop();
  // A failing test shows what its peer said; a passing one stays quiet.
  if (!logPath_.empty() && ::testing::Test::HasFailure()) {
    std::cerr << "---- log of " << program_ << " ----\n" << log() << "---- end of log ----\n";
  }
}

// Returns true once the fork worked; a program that cannot be executed shows up as a child that
// ends with status 127. The parent-death signal is tied to the thread that forked, so call this
// from a thread that outlives the peer.
bool PeerProcess::start(const std::vector<std::string>& argv, const std::string& logPath) {
  if (argv.empty() || pid_ > 0) return false;
  logPath_ = logPath;
  program_ = argv[0];
  std::vector<char*> args = cArgs(argv);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A group of its own lets stop() signal the peer's helpers along with it.
    setpgid(0, 0);
    // A test killed by its time-out takes its peers with it; in their own
    // process group they would otherwise outlive it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; the changed parent id
    // reveals that case.
    if (getppid() != parent) _exit(1);
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    // An ignored signal stays ignored across exec, so the default is restored for the peer.
    signal(SIGPIPE, SIG_DFL);
    execv(args[0], args.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool PeerProcess::waitForTcpPort(int port, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A peer that has died ends the wait at once instead of using up the timeout.
    if (!running()) return false;
    int fd = connectLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// waitpid gives 0 while the child lives. The first call after its end reaps it and later ones get
// -1; both read as false. pid_ stays set, so stop() is still needed before another start().
bool PeerProcess::running() const {
  if (pid_ <= 0) return false;
  int status;
  return waitpid(pid_, &status, WNOHANG) == 0;
}

void PeerProcess::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  // Also signals the child directly, in case it has not yet reached setpgid and the group does not
  // exist.
  kill(pid_, SIGTERM);
  // 100 polls 20 ms apart give the peer about 2 seconds to end by itself.
  for (int i = 0; i < 100; ++i) {
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    // r is negative when running() has already reaped the child.
    if (r == pid_ || r < 0) {
      kill(-pid_, SIGKILL);  // helpers the peer forked
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string PeerProcess::log() const {
  std::string out = readFile(logPath_);
  for (const std::string& path : extraLogs_) out += "---- " + path + " ----\n" + readFile(path);
  return out;
}

bool startOnFreePorts(PeerProcess& process, int count, std::vector<int>* ports,
                      const std::function<bool(const std::vector<int>&)>& launch) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ports->clear();
    while (static_cast<int>(ports->size()) < count) {
      int port = pickFreePort(SOCK_STREAM);
      if (port <= 0) return false;
      // Nothing holds a picked port, so the next pick may repeat it; duplicates are dropped and
      // drawn again.
      if (std::find(ports->begin(), ports->end(), port) == ports->end()) ports->push_back(port);
    }
    if (!launch(*ports)) return false;
    bool accepting = true;
    // After the first port that fails, the short circuit skips the wait for the others.
    for (int port : *ports) accepting = accepting && process.waitForTcpPort(port);
    if (accepting) return true;
    if (process.running()) return false;  // alive but deaf: not a port clash
    // Clears pid_, without which the next launch could not start the process again.
    process.stop();
  }
  return false;
}

int runCommand(const std::vector<std::string>& argv, const std::string& outPath) {
  std::vector<char*> args = cArgs(argv);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(outPath.empty() ? "/dev/null" : outPath.c_str(),
                  O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    // Unlike start(), this searches PATH, so a bare name such as "sh" works.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, while a command that cannot be executed gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, which log() and waitForFile() rely on.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool waitForFile(const std::string& path, std::string* content, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    *content = readFile(path);
    if (!content->empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testsupport
