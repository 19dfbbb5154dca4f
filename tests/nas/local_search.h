// Every test program of the storage client searches the local network only
// on loopback, on a port no other test process of the host holds
// (testsupport::ownSearchPort), with a short search window: a search
// never leaves the machine, never reaches another test's responder, and a
// test that does not wait for finds is not held by the window.
//
// Linked into those programs as an object, it installs a GoogleTest
// environment that sets this up before the first test. A test that waits
// for finds runs a longer window (kFindWindowScale) and restores
// kWindowScale after; a test in a network namespace of its own searches as
// a phone does (restoreDefaults) and puts the loopback settings back after.
#ifndef TESTS_NAS_LOCAL_SEARCH_H_
#define TESTS_NAS_LOCAL_SEARCH_H_

namespace testsupport {

struct LocalSearch {
  static constexpr float kWindowScale = 0.02f;
  // Two seconds: a find on loopback or a veth pair takes milliseconds.
  static constexpr float kFindWindowScale = 0.4f;

  // Loopback, this process's own port, kWindowScale.
  static void useLoopback();
  // The discoverer's defaults: the routing table's interface, port 1900,
  // the nominal window.
  static void restoreDefaults();
};

}  // namespace testsupport

#endif  // TESTS_NAS_LOCAL_SEARCH_H_
