#ifndef TESTS_SUPPORT_SANITIZERS_H_
#define TESTS_SUPPORT_SANITIZERS_H_

// Whether this build runs under ThreadSanitizer, whose instrumentation slows
// every access by an order of magnitude. A test may then leave out a lower
// bound on a rate (pictures a second); never a check of what arrives.
namespace testsupport {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// Whether this build runs under AddressSanitizer, which keeps freed memory
// in quarantine rather than handing it back: a test may then leave out a
// bound on the resident size; never a check of behaviour.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SANITIZERS_H_
