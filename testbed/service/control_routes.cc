/*
 * Lets a test steer the running service over HTTP: it reads or clears the log, adds sessions and
 * faults, loads scenarios and edits gateways or devices. Each command is recognised by its path
 * and acts at once on the shared account, log or fault list. Replies are plain text, with the
 * reason when a command is refused.
 */
#include "control_routes.h"

#include <json/reader.h>

#include <memory>

namespace service {

namespace {

const std::string kPrefix = "/_control";

bool parseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), value, nullptr);
}

Answer done() { return Answer::text(200, "done\n"); }
Answer refused(int status, const std::string& why) { return Answer::text(status, why + "\n"); }

}  // namespace

bool ControlRoutes::isControlPath(const std::string& path) {
  // The slash is part of the comparison, so "/_control" alone and "/_controls" do not match.
  return path.compare(0, kPrefix.size() + 1, kPrefix + "/") == 0;
}

Answer ControlRoutes::answer(const Incoming& in) {
  // Relies on isControlPath() having accepted the path. The slash stays: "/_control/log" becomes
  // "/log".
  std::string path = in.path.substr(kPrefix.size());
  if (in.method == "GET" && path == "/log") return Answer::text(200, log_.text());
  if (in.method == "POST") return post(path, in.body);
  return refused(404, "unknown control path");
}

Answer ControlRoutes::post(const std::string& path, const std::string& body) {
  std::string error;
  if (path == "/log/clear") {
    log_.clear();
    return done();
  }
  if (path == "/faults/clear") {
    faults_.clear();
    return done();
  }
  if (path == "/session") {
    if (body.empty()) return refused(400, "empty session id");
    // The whole body is the session id, so a trailing newline would become part of it.
    account_.addSession(body);
    return done();
  }
  if (path == "/scenario")
    return account_.load(body, &error) ? done() : refused(400, error);
  if (path == "/fault") {
    Json::Value description;
    if (!parseJson(body, &description)) return refused(400, "fault is not JSON");
    return faults_.add(description, &error) ? done() : refused(400, error);
  }
  for (const std::string kind : {"/gateway/", "/device/"})
    if (path.compare(0, kind.size(), kind) == 0) return edit(kind, path.substr(kind.size()), body);
  return refused(404, "unknown control path");
}

// rest is "<id>" or, for gateways, "<id>/move/<newId>".
Answer ControlRoutes::edit(const std::string& kind, const std::string& rest,
                           const std::string& body) {
  size_t slash = rest.find('/');
  uint32_t id;
  // Without a slash, substr takes the whole text as the id.
  if (!Account::readId(Json::Value(rest.substr(0, slash)), &id)) return refused(404, "bad id");
  if (slash != std::string::npos) {
    const std::string move = "/move/";
    uint32_t newId;
    // For "5/move/9" the slash is at 1, "/move/" matches there, and the new id is read from
    // position 7. The body is ignored for a move.
    if (kind != "/gateway/" || rest.compare(slash, move.size(), move) != 0 ||
        !Account::readId(Json::Value(rest.substr(slash + move.size())), &newId))
      return refused(404, "unknown control path");
    return account_.moveGateway(id, newId) ? done() : refused(404, "no such gateway, or new id taken");
  }
  Json::Value members;
  // Checked before the id is looked up, so a bad body gets 400 even for an unknown id.
  if (!parseJson(body, &members) || !members.isObject()) return refused(400, "members must be an object");
  bool ok = kind == "/gateway/" ? account_.patchGateway(id, members) : account_.patchDevice(id, members);
  return ok ? done() : refused(404, "no such id");
}

}  // namespace service
