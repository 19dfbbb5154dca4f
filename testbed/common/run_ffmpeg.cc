/*
 * Runs ffmpeg as a child process, collects its error output through a pipe and turns its exit
 * status into the result.
 */
#include "run_ffmpeg.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testbed {

bool runFfmpeg(const std::string& source, const std::vector<std::string>& output, std::string* error) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source};
  args.insert(args.end(), output.begin(), output.end());
  std::vector<char*> argv;
  // argv points into args, so args must not change from here until the exec.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    *error = "cannot start ffmpeg: no pipe";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(errors[0]);
    close(errors[1]);
    *error = "cannot start ffmpeg: no process";
    return false;
  }
  if (pid == 0) {
    // The copy on stderr lacks close-on-exec and survives the exec; the two pipe descriptors do
    // not.
    dup2(errors[1], STDERR_FILENO);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // While the parent held this end open, read() below would never report the end.
  close(errors[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waitpid(): a full pipe would block ffmpeg while this process waited
  // for it.
  for (;;) {
    const ssize_t n = read(errors[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(errors[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = "ffmpeg could not make " + output.back() + ": " + (text.empty() ? "it failed" : text);
  return false;
}

}  // namespace testbed
