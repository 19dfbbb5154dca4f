// ForwardTiming: the long intervals of the local servers, kept in one place
// so tests can run them scaled down: the interval between attempts to
// forward a request that got no answer, and the time a client has to send
// a whole request head. Production code never changes the scale.
//
// Threads: any thread may read; the scale is an atomic.
#ifndef NAS_PROXY_FORWARDTIMING_H_
#define NAS_PROXY_FORWARDTIMING_H_

class ForwardTiming {
 public:
  static constexpr float kRetrySeconds = 15.0f;
  static constexpr float kHeadSeconds = 30.0f;

  static float retrySeconds();
  static float headSeconds();
  // Multiplies the retry interval; 1 restores the nominal value.
  static void setScaleForTesting(float scale);
  // Multiplies the head bound apart: a bound scaled as short as the
  // retries would close the connections of a test whose loop is slow.
  static void setHeadScaleForTesting(float scale);
};

#endif  // NAS_PROXY_FORWARDTIMING_H_
