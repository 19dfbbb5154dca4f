/*
 * Keeps one account's gateways, devices and sessions as a JSON tree, and answers queries and edits
 * on it. load checks the outer shapes and makes both lists arrays, so later methods loop over them
 * without asking. Members whose names begin with "_" steer the service, and answered drops them
 * from the objects put into replies. A device names its gateway by id in "_gateway", so removing
 * or renumbering a gateway has to treat its devices too. The find methods return pointers into
 * root_, which must not be used after the list they lead into is replaced.
 */
#include "account.h"

#include <json/reader.h>

#include <memory>

namespace service {

namespace {

// A copy without the service's own ("_") members.
Json::Value answered(const Json::Value& object) {
  // Only the top level is filtered; values are copied whole, nested members included.
  Json::Value out(Json::objectValue);
  for (const std::string& name : object.getMemberNames())
    if (name.empty() || name[0] != '_') out[name] = object[name];
  return out;
}

// Null passes because a scenario may leave a list out; load then puts an empty array in its place.
bool arrayOfObjects(const Json::Value& value) {
  if (value.isNull()) return true;
  if (!value.isArray()) return false;
  for (const Json::Value& element : value)
    if (!element.isObject()) return false;
  return true;
}

// A null deletes the member and anything else replaces it whole. Nested objects are not combined:
// {"a":{"x":1}} over {"a":{"y":2}} leaves only x in a.
void merge(Json::Value* object, const Json::Value& members) {
  for (const std::string& name : members.getMemberNames()) {
    if (members[name].isNull())
      object->removeMember(name);
    else
      (*object)[name] = members[name];
  }
}

Json::Value statusReply(const std::string& status) {
  Json::Value reply(Json::objectValue);
  reply["status"] = status;
  return reply;
}

}  // namespace

// Takes an id as a JSON number or as decimal text, so 7 and "7" are the same id. *id is left alone
// when this returns false.
bool Account::readId(const Json::Value& value, uint32_t* id) {
  if (value.isUInt()) {
    *id = value.asUInt();
    return true;
  }
  if (!value.isString()) return false;
  std::string text = value.asString();
  // Ten digits are enough for the largest id, 4294967295, and few enough that stoull cannot throw.
  // The digit test also shuts out the signs and spaces stoull would accept.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long long n = std::stoull(text);
  // Ten digits can still be too many: "9999999999" stops here instead of being cut to 32 bits.
  if (n > UINT32_MAX) return false;
  *id = static_cast<uint32_t>(n);
  return true;
}

// No deviceDesc at all means a camera; one without a usable classDevice means "generic".
std::string Account::deviceClassOf(const Json::Value& device) {
  if (!device.isMember("deviceDesc")) return "camera";
  const Json::Value& desc = device["deviceDesc"];
  if (desc.isObject() && desc["classDevice"].isString()) return desc["classDevice"].asString();
  return "generic";
}

// Works on local values and stores them only when all checks have passed, so a failed load leaves
// the earlier account as it was. A successful one forgets registered logins but keeps the sessions
// added by addSession.
bool Account::load(const std::string& scenarioJson, std::string* error) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string parseError;
  if (!reader->parse(scenarioJson.data(), scenarioJson.data() + scenarioJson.size(), &root,
                     &parseError)) {
    *error = "scenario is not JSON: " + parseError;
    return false;
  }
  // isObject comes first because jsoncpp refuses a lookup by name on an array, string or number.
  // Looking up a missing name in this non-const value creates a null member, which counts as
  // absent.
  if (!root.isObject() || !arrayOfObjects(root["gateways"]) || !arrayOfObjects(root["devices"])) {
    *error = "scenario must be an object whose gateways and devices are arrays of objects";
    return false;
  }
  const Json::Value& account = root["account"];
  if (!(account.isNull() || account.isObject()) || !(root["ice"].isNull() || root["ice"].isObject())) {
    *error = "scenario's account and ice must be objects";
    return false;
  }
  std::set<std::string> sessions;
  if (account.isObject() && account["sessions"].isArray())
    for (const Json::Value& s : account["sessions"])
      if (s.isString()) sessions.insert(s.asString());
  if (!root["gateways"].isArray()) root["gateways"] = Json::Value(Json::arrayValue);
  if (!root["devices"].isArray()) root["devices"] = Json::Value(Json::arrayValue);
  root_ = root;
  scenarioSessions_ = sessions;
  registered_.clear();
  return true;
}

bool Account::hasSession(const std::string& sessionId) const {
  return scenarioSessions_.count(sessionId) > 0 || addedSessions_.count(sessionId) > 0;
}

void Account::addSession(const std::string& sessionId) { addedSessions_.insert(sessionId); }

// An entry whose id cannot be read is passed over, and the first match wins. gid has a value only
// when readId returned true, hence the order of the tests.
const Json::Value* Account::findGateway(uint32_t id) const {
  for (const Json::Value& g : root_["gateways"]) {
    uint32_t gid;
    if (readId(g["gatewayClientId"], &gid) && gid == id) return &g;
  }
  return nullptr;
}

// Shares the const search; casting const away is allowed because root_ is not const in this
// overload.
Json::Value* Account::findGateway(uint32_t id) {
  return const_cast<Json::Value*>(static_cast<const Account*>(this)->findGateway(id));
}

const Json::Value* Account::findDevice(uint32_t id) const {
  for (const Json::Value& d : root_["devices"]) {
    uint32_t did;
    if (readId(d["lanDeviceId"], &did) && did == id) return &d;
  }
  return nullptr;
}

Json::Value* Account::findDevice(uint32_t id) {
  return const_cast<Json::Value*>(static_cast<const Account*>(this)->findDevice(id));
}

// A device with no readable "_gateway", or with one that names no known gateway, is answered
// without a gatewayClient member.
Json::Value Account::elementOf(const Json::Value& device) const {
  Json::Value element = answered(device);
  uint32_t gid;
  const Json::Value* gateway = readId(device["_gateway"], &gid) ? findGateway(gid) : nullptr;
  if (gateway) element["gatewayClient"] = answered(*gateway);
  return element;
}

// An empty class lists every device. A "_classes" array takes the place of the device's own class,
// so an empty array hides the device from any named class.
bool Account::listedFor(const Json::Value& device, const std::string& deviceClass) {
  if (deviceClass.empty()) return true;
  const Json::Value& classes = device["_classes"];
  if (!classes.isArray()) return deviceClassOf(device) == deviceClass;
  for (const Json::Value& c : classes)
    if (c.isString() && c.asString() == deviceClass) return true;
  return false;
}

// An empty result, passed on to deviceListReply, lists all devices.
std::string Account::classWhenUnnamed() const {
  const Json::Value& account = root_["account"];
  const Json::Value& named = account.isObject() ? account["_listWithoutClass"] : Json::Value::nullSingleton();
  return named.isString() ? named.asString() : "";
}

Json::Value Account::deviceListReply(const std::string& deviceClass) const {
  Json::Value reply = statusReply("SUCCESS");
  Json::Value params = root_["ice"].isObject() ? answered(root_["ice"]) : Json::Value(Json::objectValue);
  reply["iceParameters"]["params"] = params;
  Json::Value devices(Json::arrayValue);
  for (const Json::Value& d : root_["devices"])
    if (listedFor(d, deviceClass)) devices.append(elementOf(d));
  reply["devices"] = devices;
  return reply;
}

bool Account::gatewayReply(uint32_t id, Json::Value* reply) const {
  const Json::Value* gateway = findGateway(id);
  if (!gateway) return false;
  *reply = statusReply("SUCCESS");
  (*reply)["gatewayClient"] = answered(*gateway);
  return true;
}

bool Account::deviceElement(uint32_t id, Json::Value* element) const {
  const Json::Value* device = findDevice(id);
  if (!device) return false;
  *element = elementOf(*device);
  return true;
}

Json::Value Account::activate(const std::string& code) {
  const Json::Value& root = root_;  // reading only: no member is made
  const Json::Value& codes = root["account"]["activationCodes"];
  if (!codes.isObject() || !codes.isMember(code) || !codes[code].isObject()) return statusReply("INCORRECTCODE");
  // The device is added only if its id is readable and not yet present, so using a code twice adds
  // it once. codes and adds stay valid across the append, which grows a different branch of the
  // tree.
  const Json::Value& adds = codes[code]["_adds"];
  uint32_t id;
  if (adds.isObject() && readId(adds["lanDeviceId"], &id) && !findDevice(id)) root_["devices"].append(adds);
  return answered(codes[code]);
}

// emplace does not overwrite: a second registration of the same email returns false and the first
// password stays.
bool Account::addRegistered(const std::string& email, const std::string& password) {
  return registered_.emplace(email, password).second;
}

bool Account::registeredLogin(const std::string& email, const std::string& password) const {
  auto it = registered_.find(email);
  return it != registered_.end() && it->second == password;
}

// The checks run in a fixed order and the first that fails names the result, so a missing device
// id is reported even when the email is missing too.
std::string Account::unshare(const std::string& deviceIdText, const std::string& email) {
  if (deviceIdText.empty()) return "FAILED_DEVICEIDUNDEFINED";
  if (email.empty()) return "FAILED_EMAILUNDEFINED";
  uint32_t id;
  Json::Value* device = readId(Json::Value(deviceIdText), &id) ? findDevice(id) : nullptr;
  if (!device) return "FAILED_DEVICENOTFOUND";
  // This non-const lookup adds a null member when the device has none, which then fails the array
  // test.
  Json::Value& sharedWith = (*device)["_sharedWith"];
  if (!sharedWith.isArray() || sharedWith.empty()) return "FAILED_DEVICENOTSHARED";
  // Copies everything but the given email, so an address listed twice is removed in both places.
  Json::Value rest(Json::arrayValue);
  bool found = false;
  for (const Json::Value& e : sharedWith) {
    if (e.isString() && e.asString() == email)
      found = true;
    else
      rest.append(e);
  }
  if (!found) return "FAILED_EMAILPROBLEM";
  // Must come before the device list is replaced below, since sharedWith and device lead into the
  // old list.
  sharedWith = rest;
  // The account's own user leaving a device another user shares: the device
  // is no longer the account's to list.
  const Json::Value& account = root_["account"];
  // email is not empty here, so the "" used for a missing address or username cannot match it.
  if (account.isObject() && (email == account.get("email", "").asString() ||
                             (account["login"].isObject() && email == account["login"].get("username", "").asString()))) {
    Json::Value devices(Json::arrayValue);
    for (const Json::Value& d : root_["devices"]) {
      uint32_t other;
      if (!(readId(d["lanDeviceId"], &other) && other == id)) devices.append(d);
    }
    root_["devices"] = devices;
  }
  return "SUCCESS";
}

// Takes the gateway's devices away with it. Devices with another gateway, or with no readable
// "_gateway", are kept. Both new lists are complete before either old one is replaced.
std::string Account::removeGateway(uint32_t id) {
  if (!findGateway(id)) return "FAILED";
  Json::Value gateways(Json::arrayValue);
  for (const Json::Value& g : root_["gateways"]) {
    uint32_t gid;
    if (!(readId(g["gatewayClientId"], &gid) && gid == id)) gateways.append(g);
  }
  Json::Value devices(Json::arrayValue);
  for (const Json::Value& d : root_["devices"]) {
    uint32_t gid;
    if (!(readId(d["_gateway"], &gid) && gid == id)) devices.append(d);
  }
  root_["gateways"] = gateways;
  root_["devices"] = devices;
  return "OK";
}

// Devices are not touched here; changing the id is the work of moveGateway, which updates them as
// well.
bool Account::patchGateway(uint32_t id, const Json::Value& members) {
  Json::Value* gateway = findGateway(id);
  if (!gateway || !members.isObject()) return false;
  merge(gateway, members);
  return true;
}

bool Account::patchDevice(uint32_t id, const Json::Value& members) {
  Json::Value* device = findDevice(id);
  if (!device || !members.isObject()) return false;
  merge(device, members);
  return true;
}

// Refuses a newId that is already taken, which includes moving a gateway onto its own id.
bool Account::moveGateway(uint32_t oldId, uint32_t newId) {
  Json::Value* gateway = findGateway(oldId);
  if (!gateway || findGateway(newId)) return false;
  (*gateway)["gatewayClientId"] = newId;
  for (Json::Value& d : root_["devices"]) {
    uint32_t gid;
    // get is used because d["_gateway"] on a non-const device would add a null member where there
    // is none. Moving 5 to 9 rewrites both 5 and "5" as the number 9.
    if (readId(d.get("_gateway", Json::Value()), &gid) && gid == oldId) d["_gateway"] = newId;
  }
  return true;
}

}  // namespace service
