/*
 * Judges sound by its lead over the picture: with 10.0 shown, 10.8 plays at once, 11.2 waits about
 * 1.2 seconds, 11.6 is dropped.
 */
#include "camera/AudioSync.h"

AudioSync AudioSync::judge(double audioTime, std::optional<double> shownTime) {
  AudioSync sync;
  if (!shownTime) return sync;
  const double lead = audioTime - *shownTime;
  if (lead < -kMaxBehindSeconds || lead > kMaxAheadSeconds) {
    sync.play = false;
  } else if (lead > kWaitAheadSeconds) {
    sync.pauseSeconds = lead;
  }
  return sync;
}
