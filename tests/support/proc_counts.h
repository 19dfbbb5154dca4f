// What the process holds now, read from /proc: threads (also by name),
// descriptors and resident memory.
#ifndef TESTS_SUPPORT_PROC_COUNTS_H_
#define TESTS_SUPPORT_PROC_COUNTS_H_

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tarnwick/mainloop/gmaincontext.h"

namespace testsupport {

// Entries of a /proc folder; -1 when it cannot be read.
inline int procEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

inline int threadCount() { return procEntries("/proc/self/task"); }

// Bytes of the process resident in memory; 0 when it cannot be read.
inline long residentBytes() {
  long size = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (fscanf(statm, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(statm);
  return resident * sysconf(_SC_PAGESIZE);
}
inline int descriptorCount() { return procEntries("/proc/self/fd"); }

// Threads whose name (as set with pthread_setname_np) is `name`.
inline int threadsNamed(const std::string& name) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    char comm[64] = {};
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    if (FILE* file = fopen(path.c_str(), "r")) {
      if (fgets(comm, sizeof comm, file) && name + "\n" == comm) ++count;
      fclose(file);
    }
  }
  closedir(dir);
  return count;
}

// Makes what the process keeps for good once first used, so that it does
// not count as left over: the agent library's default main context (its
// pipe), which an exchange ending with its runtime object may touch.
inline void makeProcessWideState() { g_main_context_default(); }

// Polls until the process holds the given threads and descriptors (what
// ends on another thread closes a little later); false after a generous
// bound.
inline bool countsReturnTo(int threads, int descriptors) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (threadCount() != threads || descriptorCount() != descriptors) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PROC_COUNTS_H_
