// ForwardTiming: the interval between attempts to forward a request that
// got no answer, kept in one place so tests can run it scaled down.
// Production code never changes the scale.
//
// Threads: any thread may read; the scale is an atomic.
#ifndef NAS_PROXY_FORWARDTIMING_H_
#define NAS_PROXY_FORWARDTIMING_H_

class ForwardTiming {
 public:
  static constexpr float kRetrySeconds = 15.0f;

  static float retrySeconds();
  // Multiplies the interval; 1 restores the nominal value.
  static void setScaleForTesting(float scale);
};

#endif  // NAS_PROXY_FORWARDTIMING_H_
