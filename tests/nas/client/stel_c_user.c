/* A C user of the storage client: only the plain functions of stel.h,
 * compiled as C. Each call waits for its result through a C callback. */
#include "stel_c_user.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "nas/client/stel.h"

/* Turns the client's callback functions into blocking calls. Each wrapper notes the result count,
   starts its request with onResult and sleeps until the count moves or the time runs out; onResult
   stores the status and text under the mutex and wakes the waiter. All wrappers share one result
   slot, so they are to be called one at a time. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t arrived = PTHREAD_COND_INITIALIZER;
static int results;
static int lastStatus;
static char lastText[256];

static void onResult(int status, const char *text) {
  pthread_mutex_lock(&mutex);
  lastStatus = status;
  /* Null becomes an empty string, and text beyond 255 bytes is cut. */
  strncpy(lastText, text ? text : "", sizeof lastText - 1);
  lastText[sizeof lastText - 1] = '\0';
  ++results;
  pthread_cond_broadcast(&arrived);
  pthread_mutex_unlock(&mutex);
}

void stelc_setup(const char *url, const char *cacheDir, const char *cacheDbPath) {
  stelInit();
  /* The URL and cache paths are set before stelStart, so they are in place when the client starts. */
  stelSetServerUrl(url);
  stelSetCacheDirectories(cacheDir, cacheDbPath);
  stelStart();
}

void stelc_teardown(void) {
  stelStop();
  stelTerminate();
}

/* Must be read before the request is sent: a callback that arrives before the wait begins has then
   already moved the count, and the wait ends at once. */
static int expected(void) {
  pthread_mutex_lock(&mutex);
  int n = results;
  pthread_mutex_unlock(&mutex);
  return n;
}

/* Waits for the result after `before`; -1 when none came in time. */
static int waitAfter(int before, int seconds, char *text, size_t capacity) {
  struct timespec deadline;
  /* A condition variable with default attributes measures its deadline on this clock. */
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  pthread_mutex_lock(&mutex);
  /* The count is checked again after each wakeup, because a condition wait may return without a
     signal. */
  while (results == before) {
    if (pthread_cond_timedwait(&arrived, &mutex, &deadline) != 0) break;
  }
  int status = results == before ? -1 : lastStatus;
  if (text && capacity > 0) {
    strncpy(text, lastText, capacity - 1);
    text[capacity - 1] = '\0';
  }
  pthread_mutex_unlock(&mutex);
  return status;
}

int stelc_login(const char *user, const char *password, int seconds, char *text, size_t capacity) {
  int before = expected();
  stelLogin(user, password, 1, onResult);
  return waitAfter(before, seconds, text, capacity);
}

int stelc_login_with_cookie(const char *cookie, int seconds, char *text, size_t capacity) {
  int before = expected();
  stelLoginWithCookie(cookie, onResult);
  return waitAfter(before, seconds, text, capacity);
}

int stelc_register(const char *email, const char *password, int seconds, char *text, size_t capacity) {
  int before = expected();
  stelRegisterUser("Ada", "Lovelace", email, password, onResult);
  return waitAfter(before, seconds, text, capacity);
}
