/* The camera client's plain-function interface: the camera application's
 * bridge reaches the client only through it. Usable from C and C++.
 *
 * A handle owns one configuration and one camera client for a service URL.
 * The first kvv_create of the process (and the first after kvv_terminate)
 * registers the camera decoders once and makes a new runtime object;
 * further handles share that object.
 *
 * Callbacks: kvv_create leaves the five slots empty; the caller fills them
 * with kvv_setCallbacks, which writes them on the event-loop thread where
 * they are read (the configuration's first reply may arrive before a
 * plain write of the fields from another thread would be seen there). An
 * empty slot drops its event. Connection-check statuses raised before the
 * first kvv_setCallbacks (the load kvv_create starts may get that far
 * first) are kept, the latest per camera, and reach its connection-check
 * slot before it returns.
 * Callbacks run on the event-loop thread; the bytes and texts they receive
 * are valid only during the call. kvv_disconnect and kvv_destroy cut the
 * handle's connections to the client's signals: once either has returned,
 * no callback of that handle runs any more.
 *
 * Every function runs the client's work on the event-loop thread (posting
 * and waiting for the result, or inline when called on that thread) and
 * lets no exception out. Without a runtime object (after kvv_terminate,
 * before the next kvv_create) kvv_getTransferredBytes gives 0 and the others
 * give false or do nothing. */
#ifndef CAMERA_KVV_H_
#define CAMERA_KVV_H_

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*KvvConnCheckCallback)(void *context, unsigned cameraId, bool ok);
/* Picture bytes, JPEG or PNG. */
typedef void (*KvvImageCallback)(void *context, unsigned cameraId, const char *data, unsigned length);
/* The tag is "" for every command sent through this interface. */
typedef void (*KvvCommandResultCallback)(void *context, const char *tag, bool ok);
typedef void (*KvvErrorCallback)(void *context, unsigned cameraId, const char *text);

struct _KorvistaClient;

typedef struct _kvv {
  void *context; /* passed back as the first argument of every callback */
  struct _KorvistaClient *client; /* owned by the handle */
  KvvConnCheckCallback connCheckCallback;
  KvvImageCallback videoFrameCallback;
  KvvImageCallback miniatureCallback;
  KvvCommandResultCallback sendCommandResultCallback;
  KvvErrorCallback errorCallback;
} _kvv;

/* A new handle whose configuration starts loading the account's cameras
 * with the session id; null only when the client could not be made. */
_kvv *kvv_create(void *context, const char *serviceUrl, const char *sessionId);
/* Fills the five slots (null: that event is dropped); the first call gives
 * the connection-check slot the statuses kept until then. */
void kvv_setCallbacks(_kvv *handle, KvvConnCheckCallback connCheck, KvvImageCallback videoFrame,
                      KvvImageCallback miniature, KvvCommandResultCallback sendCommandResult,
                      KvvErrorCallback error);
/* Loads the configuration again with a new session id. */
void kvv_reconfigure(_kvv *handle, const char *sessionId);
/* Stops the client (decoders, tunnels, timers) and cuts the callbacks; the
 * handle stays valid until kvv_destroy. */
void kvv_disconnect(_kvv *handle);
/* Ends the runtime object of the process (the handle is not used). */
void kvv_terminate(_kvv *handle);
/* Cuts the callbacks, stops the client (when kvv_disconnect did not),
 * releases it and frees the handle. */
void kvv_destroy(_kvv *handle);

/* Live video in the camera's own encoding, low-resolution paths when low. */
bool kvv_startVideo(_kvv *handle, unsigned cameraId, bool low);
void kvv_stopVideo(_kvv *handle, unsigned cameraId);
/* Still pictures, the first at once, then every interval seconds. */
bool kvv_getSingleImage(_kvv *handle, unsigned cameraId, bool low, float interval);
/* The camera's miniature from the service. */
bool kvv_getMiniature(_kvv *handle, unsigned cameraId);
/* A control word ("left", "center", ...); the result comes back through
 * sendCommandResultCallback with the tag "". */
void kvv_sendControlCommand(_kvv *handle, unsigned cameraId, const char *command);
/* Bytes sent plus received by the runtime object (modulo 2^32); 0 when no
 * runtime object exists (the handle is not used). */
uint32_t kvv_getTransferredBytes(_kvv *handle);

#ifdef __cplusplus
}
#endif

#endif /* CAMERA_KVV_H_ */
