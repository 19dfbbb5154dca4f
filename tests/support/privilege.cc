/*
 * Finds out what this process may do by having a forked child try it. The child reports a failed
 * stage and its errno through a pipe, and the parent turns the pair into a sentence for the
 * skipped test. Namespaces and mounts are changed only in the child, so the test process keeps its
 * own. Each public function stores its answer in a static, so the probe runs once and later calls
 * copy the text.
 */
#include "support/privilege.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

// Order matters, since tryUpTo compares stages with >=. The two mount stages form a separate
// branch that does not run the network ones, and 0 is left to mean that nothing failed.
enum Stage : int { kNamespace = 1, kOpenTun = 2, kMakeTun = 3, kMountNamespace = 4, kMountTmpfs = 5 };

// Runs the stages up to `last` in a child (its namespace dies with it);
// empty when all worked, else what failed and why.
std::string tryUpTo(Stage last) {
  int report[2];
  // Close-on-exec keeps the pipe out of programs that other threads start meanwhile.
  if (pipe2(report, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (child == 0) {
    // Only system calls here: the parent has threads.
    int failed[2] = {0, 0};
    if (last >= kMountNamespace) {
      // Private mounts first, so the tmpfs never shows outside the child.
      if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failed[0] = kMountNamespace;
      } else if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k") != 0) {
        failed[0] = kMountTmpfs;
      }
    } else if (unshare(CLONE_NEWNET) != 0) {
      failed[0] = kNamespace;
    } else if (last >= kOpenTun) {
      const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (tun < 0) {
        failed[0] = kOpenTun;
      } else if (last >= kMakeTun) {
        ifreq request;
        std::memset(&request, 0, sizeof(request));
        // The name stays zeroed, so the kernel picks a free one for the device.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        if (ioctl(tun, TUNSETIFF, &request) != 0) failed[0] = kMakeTun;
      }
    }
    // errno still belongs to the failed call, as no other call comes between.
    if (failed[0] != 0) failed[1] = errno;
    ssize_t ignored = write(report[1], failed, sizeof(failed));
    (void)ignored;
    _exit(0);
  }
  // Without this the read below would never see end of file if the child died before reporting.
  close(report[1]);
  int failed[2] = {0, 0};
  const ssize_t got = read(report[0], failed, sizeof(failed));
  close(report[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that died early leaves fewer bytes than the full pair.
  if (got != static_cast<ssize_t>(sizeof(failed))) return "the privilege probe ended without an answer";
  if (failed[0] == 0) return "";
  const char* what = failed[0] == kNamespace        ? "cannot make a network namespace (unshare)"
                     : failed[0] == kOpenTun        ? "cannot open /dev/net/tun"
                     : failed[0] == kMakeTun        ? "cannot make a TUN device"
                     : failed[0] == kMountNamespace ? "cannot make a mount namespace (unshare)"
                                                    : "cannot mount a tmpfs";
  // For example, {1, EPERM} ends in "cannot make a network namespace (unshare): Operation not
  // permitted".
  return std::string("needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN): ") + what + ": " +
         std::strerror(failed[1]);
}

}  // namespace

std::string cannotMakeNetworkNamespace() {
  static const std::string answer = tryUpTo(kNamespace);
  return answer;
}

std::string cannotMountTmpfs() {
  static const std::string answer = tryUpTo(kMountTmpfs);
  return answer;
}

std::string cannotMakeTunDevice() {
  static const std::string answer = tryUpTo(kMakeTun);
  return answer;
}

}  // namespace testsupport
