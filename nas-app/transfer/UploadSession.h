// What the upload queue reads of the application's shared state: who is
// logged in, where a file queued now goes, which devices are active and
// where they answer, the strings, the notification center and the request
// client. The shared state (Common) implements it; the queue needs nothing
// else of it.
//
// Invariant: main thread only, as the state it reads.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/NotificationCenter.h"
#include "nas-app/transfer/REST.h"

// Notifications the queue observes and posts, on the shared state's
// center. kStopProcessing pauses a transfer; kFileListChanged follows a
// finished upload and names, beside its folder ("path"), the device id and
// the disk it went to.
extern const char* const kFileListChanged;
extern const char* const kStopProcessing;
extern const char* const kUploadDeviceKey;  // "deviceId"
extern const char* const kUploadDiskKey;    // "diskName"

class UploadSession {
 public:
  virtual ~UploadSession() = default;

  virtual bool isUserLoggedIn() const = 0;
  // "" without a service login.
  virtual std::string userName() const = 0;
  // The device and disk a file queued now goes to.
  virtual unsigned openDeviceId() const = 0;
  virtual std::string openDiskName() const = 0;
  virtual std::set<int> activeDeviceIds() const = 0;
  virtual bool isDeviceActive(int id) const = 0;
  // The local server's URL of an active device; none otherwise.
  virtual std::optional<std::string> getUrlOfDevice(int id) const = 0;
  virtual std::string localized(const std::string& key) const = 0;
  virtual platform::NotificationCenter& center() const = 0;
  virtual REST& rest() = 0;
};
