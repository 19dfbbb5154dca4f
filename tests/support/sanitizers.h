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

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SANITIZERS_H_
