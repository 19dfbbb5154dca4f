// CPU time of the processes a benchmark starts as peers, read from /proc,
// so a benchmark can print how busy its peer was beside its ratio (a peer
// near one core's worth is the limit, and the ratio says nothing of us),
// and of the benchmark's own process. Depends on nothing of the project.
#ifndef BENCH_PROCESS_CPU_H_
#define BENCH_PROCESS_CPU_H_

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace benchsupport {

// CPU seconds of a live process and of its live descendants.
inline double treeCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // After the command's closing parenthesis: state is field 3, utime 14, stime 15.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int at = 3; at <= 15 && fields >> field; ++at) {
    if (at == 14) utime = std::stoull(field);
    if (at == 15) stime = std::stoull(field);
  }
  double total = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child = 0;
  while (children >> child) total += treeCpuSeconds(child);
  return total;
}

// CPU seconds of this process's live descendants (its peers; a client it
// ran and reaped, such as curl, is no longer among them).
inline double descendantsCpuSeconds() {
  const pid_t self = getpid();
  std::ifstream children("/proc/" + std::to_string(self) + "/task/" + std::to_string(self) + "/children");
  double total = 0;
  pid_t child = 0;
  while (children >> child) total += treeCpuSeconds(child);
  return total;
}

// The peers' CPU seconds from the making of this object to now, and the
// wall seconds between: their share of a core meanwhile.
class PeerShare {
 public:
  PeerShare() : cpu_(descendantsCpuSeconds()), start_(std::chrono::steady_clock::now()) {}
  double cpuSeconds() const { return descendantsCpuSeconds() - cpu_; }
  double wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  double cpu_;
  std::chrono::steady_clock::time_point start_;
};

// CPU seconds (user and system) this process used so far.
inline double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace benchsupport

#endif  // BENCH_PROCESS_CPU_H_
