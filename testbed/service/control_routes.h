// The paths under "/_control" the test fixture drives the service with
// (never used by the client): the request log, faults and account edits.
//   GET  /_control/log                          the log (see request_log.h)
//   POST /_control/log/clear
//   POST /_control/fault           body: fault   (see fault_table.h)
//   POST /_control/faults/clear
//   POST /_control/scenario        body: a whole scenario (see account.h)
//   POST /_control/gateway/<id>    body: members to merge, null removes
//   POST /_control/gateway/<id>/move/<newId>
//   POST /_control/device/<id>     body: members to merge, null removes
//   POST /_control/session         body: a session id to accept
// Refusals answer 400 (bad body) or 404 (unknown path or id) with a reason.
#ifndef TESTBED_SERVICE_CONTROL_ROUTES_H_
#define TESTBED_SERVICE_CONTROL_ROUTES_H_

#include <string>

#include "account.h"
#include "answer.h"
#include "fault_table.h"
#include "request_log.h"

namespace service {

class ControlRoutes {
 public:
  ControlRoutes(Account& account, RequestLog& log, FaultTable& faults)
      : account_(account), log_(log), faults_(faults) {}
  static bool isControlPath(const std::string& path);
  Answer answer(const Incoming& in);

 private:
  Answer post(const std::string& path, const std::string& body);
  Answer edit(const std::string& kind, const std::string& rest, const std::string& body);

  Account& account_;
  RequestLog& log_;
  FaultTable& faults_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_CONTROL_ROUTES_H_
