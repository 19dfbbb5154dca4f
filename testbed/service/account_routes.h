// The client-facing paths below the base path "/app": the device list, one
// gateway client, connectivity errors, ICE status, activation, unsharing,
// gateway removal, the activation-code display, camera miniatures and the
// reachability check; the camera application's paths (camera_routes.h).
// Everything but the check needs the JSESSIONID cookie of a known session
// (401 otherwise); unknown paths get 404, a wrong method 405.
#ifndef TESTBED_SERVICE_ACCOUNT_ROUTES_H_
#define TESTBED_SERVICE_ACCOUNT_ROUTES_H_

#include <string>
#include <vector>

#include "account.h"
#include "answer.h"
#include "camera_routes.h"

namespace service {

class AccountRoutes {
 public:
  // mediaFolder: where the events' clip is kept (event_media.h).
  AccountRoutes(Account& account, const std::string& mediaFolder) : account_(account), cameras_(account, mediaFolder) {}
  // subPath is the path below "/app" ("" or "/kv/ld", ...).
  Answer answer(const Incoming& in, const std::string& subPath);

 private:
  Answer deviceList(const Incoming& in);
  Answer connectivityError(const std::vector<std::string>& segments);
  Answer cameraSnapshot(const Incoming& in);
  Answer gatewayClient(const Incoming& in, const std::vector<std::string>& segments);
  Answer activate(const Incoming& in);
  Answer unshare(const Incoming& in);

  Account& account_;
  CameraRoutes cameras_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_ACCOUNT_ROUTES_H_
