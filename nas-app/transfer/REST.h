// The storage application's client for small JSON requests: the folder
// operations it sends to a device's local HTTP server and the one request
// it sends to the service, the application version file.
//
// It keeps no state: each call builds one URL and starts one buffered
// connection carrying its context (callback, target, parameter); when the
// whole reply is in, the body is decoded (UTF-8, else ISO Latin 1) and
// parsed as JSON. The callback then runs on the main loop with the parsed
// value, or no value for every failure (transport, no body, not JSON); HTTP
// statuses are not examined, the device's outcome is the reply's "hc".
//
// Invariants:
// - Main thread only; replies arrive on the main loop in any order, each
//   with its own parameter.
// - The target is held weakly: a target gone before the reply arrives (or
//   never given) gets nothing. A callback runs at most once.
// - Every request carries "content-type: application/json"; only POST and
//   PUT carry a body (the object's JSON text).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class REST {
 public:
  // Where requests go. Given by the owner of the application's state, so
  // this client reads nothing of it.
  struct Urls {
    // The service's base URL; the version file lies beside its last segment.
    std::string serviceBase;
    // The folder URL of a path in the disk open now (device URL + "/" +
    // escaped disk name + path); it follows the user's choice of device
    // and disk.
    std::function<std::string(const std::string& path)> forPath;
  };

  using Reply = std::optional<platform::Value>;
  // (result, callbackParam).
  using Callback = std::function<void(const Reply& result, const std::any& param)>;
  // The target as the request holds it: only its lifetime matters.
  using Target = std::weak_ptr<const void>;

  explicit REST(Urls urls);

  void send(const std::string& url, const std::string& method, const Reply& object, Target target, Callback callback,
            std::any callbackParam = {});

  // Folder URL of a path in the current disk (Urls::forPath).
  std::string urlForPath(const std::string& path) const;

  // A name as one segment of a URL path: its UTF-8 bytes percent-escaped,
  // the URL's reserved characters included ("what?.txt" -> "what%3F.txt",
  // "a&b" -> "a%26b"), so that a name never ends the path or a rename's
  // "to" value. Every name joined onto a device path goes through this.
  static std::string escapeName(const std::string& name);

  // name unescaped.
  void createNewFolder(const std::string& path, const std::string& name, Target target, Callback callback,
                       std::any callbackParam = {});
  // name is escaped by the caller.
  void removeEntry(const std::string& path, const std::string& name, bool isDirectory, Target target, Callback callback,
                   std::any callbackParam = {});
  void removeFileWithUrl(const std::string& url, Target target, Callback callback);
  // oldName unescaped; newNameDirectory is a path inside the disk, escaped
  // by the caller; never replaces an existing entry.
  void rename(const std::string& path, const std::string& oldName, const std::string& newNameDirectory, Target target,
              Callback callback, std::any callbackParam = {});
  // Replaces an existing entry (the final rename of an upload).
  void renameFileWithUrl(const std::string& url, const std::string& newNameDirectory, Target target, Callback callback,
                         std::any callbackParam = {});
  // name unescaped; newDirectory is an escaped folder path inside the disk.
  void move(const std::string& path, const std::string& name, const std::string& newDirectory, Target target,
            Callback callback, std::any callbackParam = {});

  // GET <service base>/../files/StelvaneVersion.json?v=<seconds since 1970>.
  void checkAppVersionAndNotify(Target target, std::function<void(const Reply& result)> callback);

  // The text of a reply body as JSON; no value when it is none.
  static Reply decodeReply(const std::optional<std::string>& body);

 private:
  const Urls urls_;
};
