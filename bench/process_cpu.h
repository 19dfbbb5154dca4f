// CPU time of the processes a benchmark starts as peers, read from /proc,
// so a benchmark can print how busy its peer was beside its ratio (a peer
// near one core's worth is the limit, and the ratio says nothing of us),
// and of the benchmark's own process. Depends on nothing of the project.
#ifndef BENCH_PROCESS_CPU_H_
#define BENCH_PROCESS_CPU_H_

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace benchsupport {

// CPU seconds of what a /proc stat file describes (a process, or one of
// its threads).
inline double cpuSecondsOfStat(const std::string& path) {
  std::ifstream stat(path);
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
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of one live process, its descendants left out.
inline double ownCpuSecondsOf(pid_t pid) { return cpuSecondsOfStat("/proc/" + std::to_string(pid) + "/stat"); }

// CPU seconds of one thread of a live process.
inline double cpuSecondsOfThread(pid_t pid, pid_t thread) {
  return cpuSecondsOfStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat");
}

// Run seconds of one thread of a live process as the scheduler counts
// them, in nanoseconds (its schedstat file): the stat file's clock ticks
// (10 ms) round a span of a few milliseconds to nothing or to a whole tick.
inline double runSecondsOfThread(pid_t pid, pid_t thread) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/schedstat");
  unsigned long long nanoseconds = 0;
  stat >> nanoseconds;
  return static_cast<double>(nanoseconds) / 1e9;
}

// The threads of a live process.
inline std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> all;
  DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return all;
  while (dirent* entry = readdir(tasks))
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') all.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
  closedir(tasks);
  return all;
}

// The live children of a process.
inline std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> all;
  pid_t child = 0;
  while (children >> child) all.push_back(child);
  return all;
}

// CPU seconds of a live process and of its live descendants.
inline double treeCpuSeconds(pid_t pid) {
  double total = ownCpuSecondsOf(pid);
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

// Each thread of each live descendant of this process (its peers): its
// process and the seconds `measure` gives for it.
struct PeerThread {
  pid_t process;
  double seconds;
};
inline std::map<pid_t, PeerThread> peerThreads(double (*measure)(pid_t, pid_t)) {
  std::map<pid_t, PeerThread> seconds;
  std::vector<pid_t> todo = childrenOf(getpid());
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t thread : threadsOf(pid)) seconds[thread] = PeerThread{pid, measure(pid, thread)};
    for (pid_t child : childrenOf(pid)) todo.push_back(child);
  }
  return seconds;
}

// The peers' run seconds over a span of a few milliseconds (a login),
// counted per thread in nanoseconds, and the wall seconds between: the
// threads alive at the end less what each had run at the start (one made
// meanwhile counts whole). A thread that ended meanwhile is not counted:
// for peers that keep their threads, as the simulated network's do.
class PeerRunShare {
 public:
  PeerRunShare() : before_(peerThreads(runSecondsOfThread)), start_(std::chrono::steady_clock::now()) {}
  double cpuSeconds() const {
    double used = 0;
    for (const auto& thread : peerThreads(runSecondsOfThread)) {
      auto then = before_.find(thread.first);
      used += thread.second.seconds - (then == before_.end() ? 0 : then->second.seconds);
    }
    return used;
  }
  double wallSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::map<pid_t, PeerThread> before_;
  std::chrono::steady_clock::time_point start_;
};

// The busiest single peer thread between the making of this object and
// now: a chain of processes is as fast as its slowest one, and a process
// as its busiest thread, so the thread nearest a full core is the one that
// may be the limit (a peer that spreads work over threads may pass one core
// in all while none of its threads is the limit). A thread born meanwhile
// counts from its birth (a peer that starts threads for a transfer).
class BusiestPeer {
 public:
  BusiestPeer() : before_(snapshot()), start_(std::chrono::steady_clock::now()) {}
  // Its share of a core meanwhile (1.0: one core busy all the time), and
  // its program's name in *name when given; when that program's threads
  // together used more than a core, the name says how much.
  double share(std::string* name = nullptr) const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    double most = 0;
    pid_t busiest = 0;
    std::map<pid_t, double> byProcess;
    for (const auto& thread : snapshot()) {
      auto then = before_.find(thread.first);
      const double used = thread.second.seconds - (then == before_.end() ? 0.0 : then->second.seconds);
      byProcess[thread.second.process] += used;
      if (used > most) {
        most = used;
        busiest = thread.second.process;
      }
    }
    if (name != nullptr) {
      std::ifstream comm("/proc/" + std::to_string(busiest) + "/comm");
      if (!std::getline(comm, *name)) name->clear();
      const double all = byProcess[busiest];
      if (wall > 0 && all / wall > 1.0) *name += ", all threads " + std::to_string(static_cast<int>(all / wall * 100)) + "%";
    }
    return wall > 0 ? most / wall : 0;
  }

 private:
  static std::map<pid_t, PeerThread> snapshot() { return peerThreads(cpuSecondsOfThread); }

  std::map<pid_t, PeerThread> before_;
  std::chrono::steady_clock::time_point start_;
};

// CPU seconds (user and system) getrusage counts for who.
inline double rusageCpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds this process used so far.
inline double ownCpuSeconds() { return rusageCpuSeconds(RUSAGE_SELF); }

// CPU seconds of this process's children that were waited for so far: a
// popen'd client's share is the change across its pclose.
inline double waitedChildrenCpuSeconds() { return rusageCpuSeconds(RUSAGE_CHILDREN); }

}  // namespace benchsupport

#endif  // BENCH_PROCESS_CPU_H_
