/*
 * Matches a client request by its path: the path is cut into segments, compared by count and by
 * name, and passed to a handler that reads or changes the shared account and wraps the outcome as
 * an answer. The reachability check and the login paths come before the session check, everything
 * else after it. Camera paths go on to the camera routes, which work on the same account.
 */
#include "account_routes.h"

#include "login_routes.h"
#include "miniature.h"

namespace service {

using testbed::valueOf;
using testbed::percentDecode;

namespace {

Json::Value status(const std::string& text) { return Answer::statusObject(text); }

// Scanning starts at 1 to skip the leading slash, and empty segments are kept: "/kv/ld" gives kv
// and ld, while "/kv/ld/" gives a third, empty one and so does not match the device list.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    segments.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return segments;
}

// The segment is read as it stands, without percent-decoding; ids from the query are decoded by
// the caller first.
bool pathId(const std::string& text, uint32_t* id) { return Account::readId(Json::Value(text), id); }

Answer notFound() { return Answer::notFound(); }
Answer wrongMethod() { return Answer::wrongMethod(); }

}  // namespace

Answer AccountRoutes::answer(const Incoming& in, const std::string& subPath) {
  if (subPath.empty() || subPath == "/") return Answer::text(200, "OK\n");
  if (LoginRoutes::handles(subPath)) return LoginRoutes(account_).answer(in, subPath);
  bool found = false;
  std::string session = valueOf(in.cookies, "JSESSIONID", &found);
  if (!found || !account_.hasSession(session)) return Answer::json(401, status("NOTLOGGEDIN"));
  std::vector<std::string> s = splitPath(subPath);
  // This must precede the /kv/ld block, whose closing 404 would otherwise swallow camera paths
  // such as /kv/ld/status.
  if (CameraRoutes::handles(s)) return cameras_.answer(in, s);
  if (s.size() >= 2 && s[0] == "kv" && s[1] == "ld") {
    if (s.size() == 2) return in.method == "GET" ? deviceList(in) : wrongMethod();
    if (s.size() == 3 && s[2] == "activate") return in.method == "GET" ? activate(in) : wrongMethod();
    if (s.size() == 3 && s[2] == "unshare") return in.method == "POST" ? unshare(in) : wrongMethod();
    if (s.size() >= 5 && s[2] == "connectivityerror")
      return in.method == "GET" ? connectivityError(s) : wrongMethod();
    return notFound();
  }
  if (s.size() >= 3 && s[0] == "kv" && s[1] == "gc") return gatewayClient(in, s);
  if (s.size() == 2 && s[0] == "camera" && s[1] == "snapshot")
    return in.method == "GET" ? cameraSnapshot(in) : wrongMethod();
  if (s.size() == 2 && s[0] == "gc" && s[1] == "showactivationcode")
    return in.method == "GET" ? Answer::json(200, status("SUCCESS")) : wrongMethod();
  return notFound();
}

Answer AccountRoutes::deviceList(const Incoming& in) {
  std::string deviceClass = percentDecode(valueOf(in.query, "class"));
  // An empty class counts as none given; the substitute may itself be empty, which lists every
  // device.
  if (deviceClass.empty()) deviceClass = account_.classWhenUnnamed();
  return Answer::json(200, account_.deviceListReply(deviceClass));
}

// /kv/ld/connectivityerror/<id>/<text>: the text may hold further slashes.
Answer AccountRoutes::connectivityError(const std::vector<std::string>& s) {
  uint32_t id;
  Json::Value device;
  // Short-circuiting keeps id from being used unset. A failure here is a 200 with FAILED, not a
  // 404.
  if (!pathId(s[3], &id) || !account_.deviceElement(id, &device))
    return Answer::json(200, status("FAILED"));
  Json::Value reply = status("SUCCESS");
  reply["device"] = device;
  return Answer::json(200, reply);
}

// /camera/snapshot?lanDeviceId=<id>&resolution=<WxH>: the device's miniature.
Answer AccountRoutes::cameraSnapshot(const Incoming& in) {
  uint32_t id;
  Json::Value device;
  if (!pathId(percentDecode(valueOf(in.query, "lanDeviceId")), &id) || !account_.deviceElement(id, &device))
    return notFound();
  Answer a;
  a.body = miniatureOf(id);
  a.contentType = "image/jpeg";
  return a;
}

Answer AccountRoutes::gatewayClient(const Incoming& in, const std::vector<std::string>& s) {
  uint32_t id;
  if (!pathId(s[2], &id)) return notFound();
  if (s.size() == 3) {
    // The outcome of a removal travels in the status text; the HTTP status is 200 even when it is
    // refused.
    if (in.method == "DELETE") return Answer::json(200, status(account_.removeGateway(id)));
    if (in.method != "GET") return wrongMethod();
    Json::Value reply;
    return account_.gatewayReply(id, &reply) ? Answer::json(200, reply) : notFound();
  }
  if (s.size() == 4 && s[3] == "icestatus") {
    if (in.method != "GET") return wrongMethod();
    Json::Value reply;
    // The reply is built only to learn whether the gateway exists, then dropped.
    return account_.gatewayReply(id, &reply) ? Answer::json(200, status("SUCCESS")) : notFound();
  }
  return notFound();
}

Answer AccountRoutes::activate(const Incoming& in) {
  bool found = false;
  std::string code = percentDecode(valueOf(in.query, "code", &found));
  // Decided by the flag, not by whether the text is empty.
  if (!found) return Answer::json(200, status("ERROR"));
  return Answer::json(200, account_.activate(code));
}

Answer AccountRoutes::unshare(const Incoming& in) {
  std::string id = percentDecode(valueOf(in.query, "lanDeviceId"));
  std::string email = percentDecode(valueOf(in.query, "email"));
  return Answer::json(200, status(account_.unshare(id, email)));
}

}  // namespace service
