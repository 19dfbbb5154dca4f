// The service's web site beside the base path "/app": the paths the
// storage application reaches outside its account paths.
//   GET /files/StelvaneVersion.json   the scenario's top-level
//        "versionFile" written as JSON, whatever it holds and whatever the
//        query ("v" changes every second); 404 without the member
//   GET /terms-and-conditions         a small HTML page whose text names the
//        "lang" of the query ("lang=fr"), escaped for HTML
//   GET /licences                     a small HTML page titled "Licences"
// Other paths 404, another method 405. Paths arrive with their dot segments
// resolved, so "/app/../files/..." is "/files/...".
#ifndef TESTBED_SERVICE_SITE_ROUTES_H_
#define TESTBED_SERVICE_SITE_ROUTES_H_

#include <string>

#include "account.h"
#include "answer.h"

namespace service {

class SiteRoutes {
 public:
  explicit SiteRoutes(const Account& account) : account_(account) {}
  // path: the resolved path, outside "/app".
  Answer answer(const Incoming& in, const std::string& path) const;

 private:
  const Account& account_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_SITE_ROUTES_H_
