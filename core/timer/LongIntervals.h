// LongIntervals: the long intervals of the tunnels, the communication client,
// its configuration and the camera streams, kept in one place so tests can
// run them scaled down. It sits beside the timers, below all who arm them,
// so each reads its interval without including the others. Production code
// never changes the scales; every interval is its nominal value then.
//
// Threads: any thread may read; the scales are atomics.
#ifndef CORE_TIMER_LONGINTERVALS_H_
#define CORE_TIMER_LONGINTERVALS_H_

class LongIntervals {
 public:
  static constexpr float kVerifySeconds = 15.0f;    // re-verification of a tunnel
  static constexpr float kRetrySeconds = 15.0f;     // reload of an unreachable gateway
  static constexpr float kReloadSeconds = 10.0f;    // reload of a configuration that failed
  static constexpr float kServerCheckSeconds = 10.0f;  // the service's answer to a reachability check
  static constexpr float kIceRetrySeconds = 5.0f;   // next ICE attempt beside a relay
  static constexpr float kIceLivenessSeconds = 30.0f;  // an ICE tunnel must hear its gateway within
  static constexpr float kIceSetupSeconds = 60.0f;  // from an ICE tunnel's connect to its ready path
  static constexpr float kIceSearchSeconds = 30.0f;  // the service's answer to an ICE search
  static constexpr float kVerifyReplySeconds = 30.0f;  // a gateway's answer to a verification

  static float verifySeconds() { return kVerifySeconds * scale(); }
  static float retrySeconds() { return kRetrySeconds * scale(); }
  static float reloadSeconds() { return kReloadSeconds * scale(); }
  static float serverCheckSeconds() { return kServerCheckSeconds * replyScale(); }
  static float iceRetrySeconds() { return kIceRetrySeconds * scale(); }
  static float iceLivenessSeconds() { return kIceLivenessSeconds * scale(); }
  static float iceSetupSeconds() { return kIceSetupSeconds * scale(); }
  static float iceSearchSeconds() { return kIceSearchSeconds * replyScale(); }
  static float verifyReplySeconds() { return kVerifyReplySeconds * replyScale(); }

  // Multiplies every interval and the ICE tunnel's own bounds (set-up,
  // liveness) but the bounds on answers; 1 restores the nominal values.
  static void setScaleForTesting(float scale);
  static float scale();
  // Multiplies the bounds on answers (server check, search, verification,
  // a camera stream's watchdog) apart: tests answer searches later than a scaled liveness window on
  // purpose, and loaded machines answer late; bounds scaled alike would cut
  // those answers off.
  static void setReplyScaleForTesting(float scale);
  static float replyScale();
};

#endif  // CORE_TIMER_LONGINTERVALS_H_
