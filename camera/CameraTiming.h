// CameraTiming: the long intervals of the camera client, kept in one place
// so tests can run them scaled down. Production code never changes the
// scale; every interval is its nominal value then.
//
// Threads: any thread may read; the scale is an atomic.
#ifndef CAMERA_CAMERATIMING_H_
#define CAMERA_CAMERATIMING_H_

class CameraTiming {
 public:
  static constexpr float kRetrySeconds = 5.0f;   // next video start after a failure below the limit
  static constexpr float kCheckSeconds = 15.0f;  // connection check once the failures reached the limit

  static float retrySeconds() { return kRetrySeconds * scale(); }
  static float checkSeconds() { return kCheckSeconds * scale(); }

  // Multiplies every interval; 1 restores the nominal values.
  static void setScaleForTesting(float scale);
  static float scale();
};

#endif  // CAMERA_CAMERATIMING_H_
