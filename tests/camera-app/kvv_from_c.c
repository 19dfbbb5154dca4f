/* Each wait sleeps on a condition the callbacks signal, with a deadline. */
#include "kvv_from_c.h"

#include <pthread.h>
#include <stdbool.h>
#include <time.h>

#include "camera/kvv.h"

/* Runs one camera session through the C functions and reports how far it got. The callbacks write
   what they learn into one Progress under its mutex and broadcast its condition, while the caller
   sleeps in waitFor on the same pair. kvvc_run_video fills Progress before kvv_create is given its
   address. It destroys the mutex and condition after kvv_destroy, because callbacks still use them
   until then. */
typedef struct Progress {
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  unsigned cameraId;
  int ready;
  int pictures;
  int jpeg;
  int closed; /* set once disconnect returned */
  int afterClose;
} Progress;

static void onCheck(void *context, unsigned cameraId, bool ok) {
  Progress *p = (Progress *)context;
  pthread_mutex_lock(&p->mutex);
  if (p->closed) ++p->afterClose;
  if (cameraId == p->cameraId && ok) p->ready = 1;
  pthread_cond_broadcast(&p->changed);
  pthread_mutex_unlock(&p->mutex);
}

static void onPicture(void *context, unsigned cameraId, const char *data, unsigned length) {
  Progress *p = (Progress *)context;
  pthread_mutex_lock(&p->mutex);
  if (p->closed) ++p->afterClose;
  if (cameraId == p->cameraId) {
    /* The length test comes first, so a picture of 0 or 1 bytes gives 0 without data being read.
       The casts matter where char is signed: 0xFF would read as -1 and not match. */
    if (p->pictures == 0) p->jpeg = length >= 2 && (unsigned char)data[0] == 0xFF && (unsigned char)data[1] == 0xD8;
    ++p->pictures;
  }
  pthread_cond_broadcast(&p->changed);
  pthread_mutex_unlock(&p->mutex);
}

static void onError(void *context, unsigned cameraId, const char *text) {
  Progress *p = (Progress *)context;
  (void)cameraId;
  (void)text;
  pthread_mutex_lock(&p->mutex);
  if (p->closed) ++p->afterClose;
  pthread_mutex_unlock(&p->mutex);
}

/* Waits until *flag is non-zero or the deadline passed; gives *flag. */
static int waitFor(Progress *p, const int *flag, const struct timespec *deadline) {
  pthread_mutex_lock(&p->mutex);
  /* The flag is tested again after a wake-up, which may be spurious or meant for another field. A
     timeout ends the loop, and the flag is then read once more. */
  while (!*flag) {
    if (pthread_cond_timedwait(&p->changed, &p->mutex, deadline) != 0) break;
  }
  int value = *flag;
  pthread_mutex_unlock(&p->mutex);
  return value;
}

KvvcOutcome kvvc_run_video(const char *serviceUrl, const char *sessionId, unsigned cameraId, int timeoutSeconds) {
  KvvcOutcome outcome = {0, 0, 0, 0, 0};
  Progress p;
  pthread_mutex_init(&p.mutex, NULL);
  pthread_cond_init(&p.changed, NULL);
  p.cameraId = cameraId;
  p.ready = p.pictures = p.jpeg = p.closed = p.afterClose = 0;

  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  /* The deadline is a point in time, not a duration, so both waits together share the one
     timeoutSeconds. */
  deadline.tv_sec += timeoutSeconds;

  _kvv *handle = kvv_create(&p, serviceUrl, sessionId);
  if (handle) {
    kvv_setCallbacks(handle, onCheck, onPicture, NULL, NULL, onError);
    outcome.ready = waitFor(&p, &p.ready, &deadline);
    if (outcome.ready) outcome.started = kvv_startVideo(handle, cameraId, true);
    if (outcome.started) waitFor(&p, &p.pictures, &deadline);
    kvv_disconnect(handle);
    pthread_mutex_lock(&p.mutex);
    /* Set after kvv_disconnect returned, so callbacks that run during it do not count as late. */
    p.closed = 1;
    outcome.pictures = p.pictures;
    outcome.jpeg = p.jpeg;
    pthread_mutex_unlock(&p.mutex);
    kvv_destroy(handle);
    kvv_terminate(NULL);
  }
  pthread_mutex_lock(&p.mutex);
  outcome.afterDestroy = p.afterClose;
  pthread_mutex_unlock(&p.mutex);
  pthread_mutex_destroy(&p.mutex);
  pthread_cond_destroy(&p.changed);
  return outcome;
}
