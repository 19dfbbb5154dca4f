// Faults the tests set at run time: each one changes the answers of requests
// whose path below the base path begins with a prefix (and, when given, whose
// method matches; paths beside the base are named relative to it, so
// "/../files/" matches "/files/StelvaneVersion.json"): another status code, another body, a delay, an answer
// cut short after part of its announced length, or a Set-Cookie header the
// answer carries (from "setCookie": name, value and, when given, domain,
// path and maxAge), or no answer at all ("drop": the connection closes after
// the delay, if any). The most recently added
// matching fault applies; one with a count is dropped once used up.
#ifndef TESTBED_SERVICE_FAULT_TABLE_H_
#define TESTBED_SERVICE_FAULT_TABLE_H_

#include <json/value.h>

#include <string>
#include <vector>

namespace service {

struct Fault {
  std::string path;
  std::string method;
  int status = 0;  // 0: keep the normal status
  bool replaceBody = false;
  std::string body;
  std::string contentType = "application/json";
  int delayMs = 0;
  int cutBytes = -1;  // >= 0: send this many body bytes of the announced length, then close
  int times = -1;     // -1: unlimited
  std::string setCookie;  // non-empty: the Set-Cookie header value answered
  bool drop = false;      // close the connection without a byte of answer
};

class FaultTable {
 public:
  // Adds a fault from its JSON description; false (with *error) when a
  // member has the wrong type or range.
  bool add(const Json::Value& description, std::string* error);
  void clear() { faults_.clear(); }
  // The fault for this request, counting one use; false when none matches.
  bool take(const std::string& method, const std::string& subPath, Fault* fault);

 private:
  std::vector<Fault> faults_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_FAULT_TABLE_H_
