// What a program this process starts would hold of its descriptors: tests
// that connections and listeners stay with the process that opened them (a
// child holding one keeps it open, or listening, after the process let go).
#ifndef TESTS_SUPPORT_CHILD_DESCRIPTORS_H_
#define TESTS_SUPPORT_CHILD_DESCRIPTORS_H_

#include <string>

namespace testsupport {

// How /proc names this process's IPv4 TCP socket bound to local port `port`
// ("socket:[inode]"; duplicates share it); empty when there is none.
std::string socketName(int port);

// The descriptors of a program started now the way runCommand starts one,
// as `ls -l /proc/self/fd` lists them ("N -> name" a line); empty when it
// could not run.
std::string childDescriptors();

}  // namespace testsupport

#endif  // TESTS_SUPPORT_CHILD_DESCRIPTORS_H_
