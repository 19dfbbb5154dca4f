/*
 * Keeps the list of active faults: add turns a JSON description into a Fault at the end of the
 * list, and take picks the one for a request. A description is checked whole before it is stored,
 * so a refused one leaves the list unchanged. Since take also counts the use, it should be called
 * once per request.
 */
#include "fault_table.h"

namespace service {

namespace {

// A missing member is a success that leaves *out alone, so the defaults in Fault stand; only a
// wrong type fails.
bool readText(const Json::Value& d, const char* name, std::string* out) {
  if (!d.isMember(name)) return true;
  if (!d[name].isString()) return false;
  *out = d[name].asString();
  return true;
}

bool readInt(const Json::Value& d, const char* name, int low, int high, int* out) {
  if (!d.isMember(name)) return true;
  if (!d[name].isInt() || d[name].asInt() < low || d[name].asInt() > high) return false;
  *out = d[name].asInt();
  return true;
}

// "name=value; Domain=d; Path=p; Max-Age=n" from the knob's object, the
// attributes given only; false for a missing name or a member of the wrong
// type.
bool readSetCookie(const Json::Value& d, std::string* out) {
  if (!d.isMember("setCookie")) return true;
  const Json::Value& c = d["setCookie"];
  std::string name, value, domain, path;
  if (!c.isObject() || !readText(c, "name", &name) || name.empty() || !readText(c, "value", &value) ||
      !readText(c, "domain", &domain) || !readText(c, "path", &path) ||
      (c.isMember("maxAge") && !c["maxAge"].isInt()))
    return false;
  *out = name + "=" + value;
  if (!domain.empty()) *out += "; Domain=" + domain;
  if (!path.empty()) *out += "; Path=" + path;
  // Zero and negative ages are written too: name "a", value "1" and maxAge 0 give "a=1;
  // Max-Age=0".
  if (c.isMember("maxAge")) *out += "; Max-Age=" + std::to_string(c["maxAge"].asInt());
  return true;
}

}  // namespace

bool FaultTable::add(const Json::Value& d, std::string* error) {
  Fault f;
  // isObject must come first, since jsoncpp's member lookups need an object; the chain stops at
  // the first bad member.
  bool ok = d.isObject() && readText(d, "path", &f.path) && readText(d, "method", &f.method) &&
            readText(d, "body", &f.body) && readText(d, "contentType", &f.contentType) &&
            readInt(d, "status", 0, 999, &f.status) &&
            readInt(d, "delayMs", 0, 3600 * 1000, &f.delayMs) &&
            readInt(d, "cutBytes", -1, 1 << 30, &f.cutBytes) &&
            readInt(d, "times", -1, 1 << 30, &f.times) && readSetCookie(d, &f.setCookie) &&
            (!d.isMember("replaceBody") || d["replaceBody"].isBool()) &&
            (!d.isMember("drop") || d["drop"].isBool());
  // readInt lets 0 through for times, but take would never count it down and so treat it as
  // unlimited. A status of 1 to 99 is refused here as well.
  if (!ok || f.times == 0 || (f.status != 0 && f.status < 100)) {
    *error = "fault members: path, method, body, contentType texts; status 0 or 100-999; "
             "delayMs >= 0; cutBytes >= -1; times -1 or > 0; replaceBody, drop booleans; "
             "setCookie an object: name (not empty), value, domain, path texts, maxAge integer";
    return false;
  }
  f.replaceBody = d.get("replaceBody", false).asBool();
  f.drop = d.get("drop", false).asBool();
  faults_.push_back(f);
  return true;
}

bool FaultTable::take(const std::string& method, const std::string& subPath, Fault* fault) {
  // Walks from the newest fault to the oldest; testing before the decrement keeps the unsigned
  // index from wrapping at 0.
  for (size_t i = faults_.size(); i-- > 0;) {
    Fault& f = faults_[i];
    // A plain text prefix: "/kv" also matches "/kvx", and an empty path matches every request.
    if (subPath.compare(0, f.path.size(), f.path) != 0) continue;
    if (!f.method.empty() && f.method != method) continue;
    *fault = f;
    // The caller's copy is taken before the count changes. With times 2 the first use leaves 1 and
    // the second erases the entry, after which f must not be touched; -1 is never counted down.
    if (f.times > 0 && --f.times == 0) faults_.erase(faults_.begin() + static_cast<long>(i));
    return true;
  }
  return false;
}

}  // namespace service
