/*
 * Builds argument and environment arrays before forking, so the child only rearranges descriptors
 * and calls exec. The parent keeps the leader's pid, which doubles as the group id, and a pidfd to
 * wait on with a time limit. Ending a group goes through signalling it, reaping the leader, then
 * polling until no member is left. A started object stays tied to that one child, since a second
 * start is refused.
 */
#include "platform/testing/GroupProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace platform {
namespace {

// Leaves room for the child's own stdio and the numbers it asks for.
int temporaryFloor(const std::vector<GroupProcess::Descriptor>& descriptors) {
  // Temporaries must sit above every target number: targets 3 and 4 give a floor of 5, and no
  // descriptors give 3.
  int floor = 3;
  for (const auto& d : descriptors) floor = std::max(floor, d.childFd + 1);
  return floor;
}

// This process's environment with the overrides in place of the same
// names; made before fork, since the child may only exec.
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    const bool overridden = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
      // Comparing with the "=" included keeps an override of TMPDIR from also hiding a variable
      // named TMP.
      return o.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!overridden) out.push_back(text);
  }
  out.insert(out.end(), overrides.begin(), overrides.end());
  return out;
}

}  // namespace

void GroupProcess::setEnvironment(const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  // Dropping the earlier entry first keeps one override per name, so the last value set wins.
  environment_.erase(std::remove_if(environment_.begin(), environment_.end(),
                                    [&](const std::string& o) { return o.compare(0, prefix.size(), prefix) == 0; }),
                     environment_.end());
  environment_.push_back(prefix + value);
}

GroupProcess::~GroupProcess() {
  // A reaped leader does not settle it, because processes it started may still be in the group.
  if (pid_ > 0 && (!reaped_ || groupAlive())) killGroup();
  if (pidFd_ >= 0) close(pidFd_);
}

bool GroupProcess::start(const std::vector<std::string>& argv,
                         const std::vector<Descriptor>& descriptors,
                         const std::string& outputPath, std::string* error) {
  if (argv.empty() || pid_ > 0) {
    *error = "nothing to start, or already started";
    return false;
  }
  // The child stores its temporaries in an array of this fixed size, as it must not allocate after
  // fork.
  if (descriptors.size() > kMaxDescriptors) {
    *error = "too many descriptors for the child";
    return false;
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (devNull < 0 || output < 0) {
    *error = "cannot open the child's standard files: " + std::string(strerror(errno));
    if (devNull >= 0) close(devNull);
    if (output >= 0) close(output);
    return false;
  }
  // These arrays only borrow the strings' storage, so argv and environment must stay unchanged
  // until the child has called exec.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> environment = childEnvironment(environment_);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int floor = temporaryFloor(descriptors);

  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed: " + std::string(strerror(errno));
    close(devNull);
    close(output);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setpgid(0, 0);
    // A blocked-signal mask and an ignored SIGPIPE would both survive exec, so they are reset
    // here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    int temps[kMaxDescriptors];
    const std::size_t count = descriptors.size();
    // Every source is copied before any target is overwritten; otherwise filling number 3 could
    // destroy a source that is itself 3.
    for (std::size_t i = 0; i < count; ++i) {
      temps[i] = fcntl(descriptors[i].parentFd, F_DUPFD_CLOEXEC, floor);
      if (temps[i] < 0) _exit(126);
    }
    if (dup2(devNull, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0) _exit(126);
    for (std::size_t i = 0; i < count; ++i) {
      if (dup2(temps[i], descriptors[i].childFd) < 0) _exit(126);
    }
    // Marks the temporaries and everything else from floor up to close at exec; the targets lie
    // below floor and stay open.
    close_range(floor, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(args[0], args.data(), envp.data());
    static const char kExecFailed[] = "exec failed\n";
    ssize_t ignored = write(2, kExecFailed, sizeof kExecFailed - 1);
    (void)ignored;
    _exit(127);
  }
  // Also here, so the group exists before anyone signals it.
  setpgid(pid, pid);
  close(devNull);
  close(output);
  pid_ = pid;
  // Through syscall: the C library's header lacks C linkage here.
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

bool GroupProcess::waitExit(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  if (pidFd_ >= 0) {
    pollfd p{pidFd_, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // Recomputed on each pass so that interrupted polls do not stretch the total wait.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Clamped to zero because poll takes a negative timeout as no limit.
      int r = poll(&p, 1, std::max<long>(0, left.count()));
      if (r > 0) break;
      if (r == 0) return false;
      if (errno != EINTR) return false;
    }
  }
  pid_t r;
  do {
    // After poll reported the exit, a blocking waitpid returns promptly; without a pidfd, WNOHANG
    // avoids waiting past the bound.
    r = waitpid(pid_, &status_, pidFd_ >= 0 ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  reaped_ = true;
  return true;
}

bool GroupProcess::groupAlive() const {
  if (pid_ <= 0) return false;
  // Signal 0 only probes. An error other than ESRCH, such as EPERM, still means that members
  // exist.
  return kill(-pid_, 0) == 0 || errno != ESRCH;
}

bool GroupProcess::waitGroupGone(std::chrono::milliseconds bound) const {
  // No descriptor tells when a group empties; look often, within the bound.
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (groupAlive()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void GroupProcess::killGroup() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  // Reaping comes first: an unreaped leader still counts as a group member, so the wait below
  // would run to its limit.
  if (!reaped_) waitExit(std::chrono::seconds(10));
  // Members that are not our children are reaped by whoever adopts them.
  waitGroupGone(std::chrono::seconds(10));
}

}  // namespace platform
