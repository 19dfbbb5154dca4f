// The account the service answers from: gateways, devices, ICE parameters,
// sessions and activation codes, read from a scenario JSON text.
//
// Scenario (top-level object, every section optional):
//   "account":  {"email", "sessions": [ids], "activationCodes": {code: reply},
//                "_listWithoutClass": a class}
//               a reply's "_adds" is a device record (as in "devices") that
//               joins the device list the first time the code is used;
//               "_listWithoutClass" is the class a device list that names
//               none answers (the camera application asks without one, and
//               an account holding both kinds answers it cameras only);
//               without it such a list holds every device
//   "versionFile": the storage application's version file (site_routes.h)
//   "ice":      the ICE parameters answered as "iceParameters"."params"
//   "gateways": [gateway-client objects, keyed by "gatewayClientId"]
//   "devices":  [device objects, keyed by "lanDeviceId"; "_gateway" names the
//                gateway-client id the device sits behind]
//   "cameraSettings", "events", "messages": the camera service's data
//                (camera_routes.h)
// Members whose names begin with "_" are the service's own and never answered
// ("_gateway"; "_classes", the class filters that list a device when it is not
// only its own class; "_sharedWith", the e-mail addresses a device is shared
// with). Every other member is answered exactly as the scenario holds it, so
// wrong types stay wrong. Later sections (relay, gateway and device programs)
// are ignored here.
//
// Loading a scenario also forgets the registered accounts.
//
// Invariant: after a successful load, "gateways" and "devices" are arrays of
// objects; ids are read leniently (number or decimal text) and an element
// whose id cannot be read is answered but never found by id.
#ifndef TESTBED_SERVICE_ACCOUNT_H_
#define TESTBED_SERVICE_ACCOUNT_H_

#include <json/value.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace service {

class Account {
 public:
  // Replaces the whole account; on failure the account stays as it was.
  bool load(const std::string& scenarioJson, std::string* error);

  bool hasSession(const std::string& sessionId) const;
  void addSession(const std::string& sessionId);

  // The reply of the device list for a class filter ("" lists every device).
  Json::Value deviceListReply(const std::string& deviceClass) const;
  // The class filter of a list request that names none ("" for every
  // device, unless "_listWithoutClass" names one).
  std::string classWhenUnnamed() const;
  // The reply for one gateway client; false when the id is unknown.
  bool gatewayReply(uint32_t id, Json::Value* reply) const;
  // One device as the device list answers it; false when the id is unknown.
  bool deviceElement(uint32_t id, Json::Value* element) const;

  // The code's reply; a code carrying "_adds" lists that device from now on
  // unless a device of its id is listed already.
  Json::Value activate(const std::string& code);
  // Accounts made by registration, e-mail and password exactly as received;
  // false when the e-mail is registered already.
  bool addRegistered(const std::string& email, const std::string& password);
  bool isRegistered(const std::string& email) const { return registered_.count(email) > 0; }
  bool registeredLogin(const std::string& email, const std::string& password) const;
  // Status text of an unshare; the sharing ends on success, and when the
  // e-mail is the account's own user the device leaves the account's list.
  std::string unshare(const std::string& deviceIdText, const std::string& email);
  // Status text of a removal; the gateway and its devices go on success.
  std::string removeGateway(uint32_t id);

  // Test knobs: merge members (null removes one), re-register a gateway.
  bool patchGateway(uint32_t id, const Json::Value& members);
  bool patchDevice(uint32_t id, const Json::Value& members);
  bool moveGateway(uint32_t oldId, uint32_t newId);

  // A top-level section of the scenario as it stands (null when absent).
  Json::Value section(const std::string& name) const { return root_.get(name, Json::Value()); }
  // The same section to change in place (null when it was absent): state
  // kept there starts again from the scenario when one is loaded.
  Json::Value& sectionToChange(const std::string& name) { return root_[name]; }

  // Lenient id reading: a non-negative integer or a text of decimal digits.
  static bool readId(const Json::Value& value, uint32_t* id);
  // "camera" without "deviceDesc", else its "classDevice", else "generic".
  static std::string deviceClassOf(const Json::Value& device);

 private:
  Json::Value* findGateway(uint32_t id);
  const Json::Value* findGateway(uint32_t id) const;
  Json::Value* findDevice(uint32_t id);
  const Json::Value* findDevice(uint32_t id) const;
  Json::Value elementOf(const Json::Value& device) const;
  static bool listedFor(const Json::Value& device, const std::string& deviceClass);

  Json::Value root_{Json::objectValue};
  std::set<std::string> scenarioSessions_;
  std::set<std::string> addedSessions_;
  std::map<std::string, std::string> registered_;  // e-mail -> password
};

}  // namespace service

#endif  // TESTBED_SERVICE_ACCOUNT_H_
