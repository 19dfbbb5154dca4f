// What the tests that build networks need from this process, found by
// trying it in a short-lived child rather than by the user id: a network
// namespace of its own, and a TUN device in it. Each answer is empty when
// the process may, else the reason the test skips with. Answers are
// computed once per process.
//
// GTEST_SKIP returns from the function it is written in: use these in a
// test body or a fixture's SetUp, not in a helper the test goes on after.
#ifndef TESTS_SUPPORT_PRIVILEGE_H_
#define TESTS_SUPPORT_PRIVILEGE_H_

#include <string>

namespace testsupport {

// unshare(CLONE_NEWNET).
std::string cannotMakeNetworkNamespace();
// A namespace, then /dev/net/tun opened and a TUN device made in it.
std::string cannotMakeTunDevice();
// A mount namespace of its own with a tmpfs mounted in it.
std::string cannotMountTmpfs();

}  // namespace testsupport

// Skips the current test when `why` (one of the answers above) is not
// empty.
#define SKIP_WITHOUT(why)                    \
  do {                                       \
    const std::string why_ = (why);          \
    if (!why_.empty()) GTEST_SKIP() << why_; \
  } while (0)
#define SKIP_WITHOUT_TUN() SKIP_WITHOUT(::testsupport::cannotMakeTunDevice())

#endif  // TESTS_SUPPORT_PRIVILEGE_H_
