/* The storage client's plain-function interface: the only way the storage
 * application's interface code reaches the client. Usable from C and C++.
 *
 * Every entry may be called from any thread and runs on its caller's
 * thread; strings passed in are copied. Results arrive through the
 * registered callbacks on the event-loop thread, except the immediate
 * failure reports (unknown device, no client, a refresh without a client),
 * which run on the calling thread before the call returns. A text handed
 * to a callback is valid only during the call. No exception leaves an
 * entry.
 *
 * Registrations need a client and end with it: stelStop releases the
 * client and every registered callback, and ends a local search still
 * listening. */
#ifndef NAS_CLIENT_STEL_H_
#define NAS_CLIENT_STEL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One storage device. Allocated zero-filled by the interface; the receiver
 * owns it and frees it with stelFreeLanDevice. */
typedef struct LanDeviceInfo {
  int32_t id;
  char *deviceClass;
  char *name;
  uint16_t port; /* its local server's port; 0 in a state-0 report */
  uint8_t isShared;
  char *owner;
  uint8_t isLocal; /* found on the local network, not listed by the account */
} LanDeviceInfo;

typedef void (*StelResultCallback)(int status, const char *text);
typedef void (*StelStatusCallback)(int status);
typedef void (*StelLanDeviceCallback)(int state, LanDeviceInfo *device);
typedef void (*StelCallback)(void);

/* Life cycle and settings. */
void stelInit(void);
void stelSetServerUrl(const char *url);
void stelSetCacheDirectories(const char *cacheDir, const char *cacheDbPath);
void stelSetMaxCacheDiskSpace(int64_t bytes);
void stelSetMaxMemory(int64_t bytes);
void stelStart(void);
void stelStop(void);
void stelTerminate(void);

/* Account. */
void stelLogin(const char *username, const char *password, int rememberMe, StelResultCallback callback);
void stelLoginWithCookie(const char *cookie, StelResultCallback callback);
void stelRegisterUser(const char *firstname, const char *lastname, const char *email, const char *password,
                      StelResultCallback callback);

/* Device list. */
void stelSetConfigurationReadyCallback(StelStatusCallback callback);
void stelSetLanDeviceActiveCallback(StelLanDeviceCallback callback);
void stelSetLocalDeviceAvailableCallback(StelCallback callback);
void stelRefreshDeviceList(void);
int stelGetLanDeviceCount(void);
LanDeviceInfo *stelGetLanDeviceById(int id);
LanDeviceInfo *stelGetLanDeviceAtIndex(int index);
void stelFreeLanDevice(LanDeviceInfo *device);

/* Device operations. */
void stelAddDevice(const char *code, StelStatusCallback callback);
void stelDeleteDevice(int id, StelStatusCallback callback);
void stelUnshareDevice(int id, const char *email, StelStatusCallback callback);
void stelShowActivationCode(void);

#ifdef __cplusplus
}
#endif

#endif /* NAS_CLIENT_STEL_H_ */
