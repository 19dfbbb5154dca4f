/* A C user of the camera client: only the plain functions of camera/kvv.h,
 * compiled as C. */
#ifndef TESTS_CAMERA_APP_KVV_FROM_C_H_
#define TESTS_CAMERA_APP_KVV_FROM_C_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvvcOutcome {
  int ready;        /* a connection check reported the camera reachable */
  int started;      /* kvv_startVideo returned true */
  int pictures;     /* pictures that reached the callback before disconnect */
  int jpeg;         /* the first picture began with FF D8 */
  int afterDestroy; /* callbacks of the handle that ran after disconnect */
} KvvcOutcome;

/* create -> wait for the camera's check -> start video -> wait for a
 * picture -> disconnect -> destroy, each wait bounded by timeoutSeconds. */
KvvcOutcome kvvc_run_video(const char *serviceUrl, const char *sessionId, unsigned cameraId,
                           int timeoutSeconds);

#ifdef __cplusplus
}
#endif

#endif /* TESTS_CAMERA_APP_KVV_FROM_C_H_ */
