// CameraTiming: the intervals of the camera client's decoders, kept in one
// place so tests can run them scaled down. Production code never changes
// the scale; every interval is its nominal value then.
//
// Threads: any thread may read; the scale is an atomic.
#ifndef CAMERA_CAMERATIMING_H_
#define CAMERA_CAMERATIMING_H_

class CameraTiming {
 public:
  // The seconds between two snapshot requests, nominal seconds given.
  static float snapshotSeconds(float nominal) { return nominal * scale(); }

  // Multiplies every interval; 1 restores the nominal values.
  static void setScaleForTesting(float scale);
  static float scale();
};

#endif  // CAMERA_CAMERATIMING_H_
