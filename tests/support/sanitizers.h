#ifndef TESTS_SUPPORT_SANITIZERS_H_
#define TESTS_SUPPORT_SANITIZERS_H_

// gcc names a sanitizer by a macro, clang by a feature.
#if defined(__has_feature)
#define TESTSUPPORT_HAS_FEATURE(name) __has_feature(name)
#else
#define TESTSUPPORT_HAS_FEATURE(name) 0
#endif

namespace testsupport {

// Whether this build runs under ThreadSanitizer, whose instrumentation slows
// every access by an order of magnitude. A test may then leave out a lower
// bound on a rate (pictures a second); never a check of what arrives.
#if defined(__SANITIZE_THREAD__) || TESTSUPPORT_HAS_FEATURE(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Whether this build runs under AddressSanitizer, which keeps freed memory
// in quarantine rather than handing it back: a test may then leave out a
// bound on the resident size; never a check of behaviour.
#if defined(__SANITIZE_ADDRESS__) || TESTSUPPORT_HAS_FEATURE(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SANITIZERS_H_
