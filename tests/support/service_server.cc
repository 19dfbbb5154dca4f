/*
 * Runs the testbed-service program and steers it over HTTP. start() launches it and learns its
 * port from a file; after that the knobs and log queries go through control() as requests below
 * "/_control". The log comes back as lines of escaped fields, which are parsed into ServiceRequest
 * values, while faults go out as JSON put together here. These calls depend on port_, so a start
 * or attach() has to come first. Nothing is cached: each log query fetches the log anew.
 */
#include "support/service_server.h"

#include <cstdio>
#include <sstream>
#include <thread>

#include "support/http_probe.h"
#include "support/tree_paths.h"

namespace testsupport {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses the control log's field escaping (%XX for bytes that would break
// the line format).
std::string unescapeField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // "a%09b" becomes a, tab, b (0 * 16 + 9). A '%' without two hex digits after it, as in "%zz"
    // or a final "%4", is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline gives no empty part after a final separator, so it is added here: "a\tb\t" yields "a",
  // "b" and "". Without it, a log line with an empty body and no cookies would have four fields
  // and be rejected by parseLogLine. Empty text yields no parts at all.
  if (!text.empty() && text.back() == sep) parts.push_back("");
  return parts;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up (UTF-8) do not compare as negative and land in the
  // control character branch; they pass through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One line of the control log: method, target, status, cookie header, body,
// then one "name=value" field per cookie; tab-separated, each part escaped.
bool parseLogLine(const std::string& line, ServiceRequest* request) {
  // Split first, unescape after: an escaped tab inside a field must not count as a separator.
  std::vector<std::string> fields = split(line, '\t');
  if (fields.size() < 5) return false;
  request->method = unescapeField(fields[0]);
  request->target = unescapeField(fields[1]);
  request->status = atoi(fields[2].c_str());
  request->cookieHeader = unescapeField(fields[3]);
  request->body = unescapeField(fields[4]);
  size_t q = request->target.find('?');
  // "/app/kv?x=1" gives the path "/app/kv" and the query "x=1". Without a '?', q is npos and
  // substr takes the whole target.
  request->path = request->target.substr(0, q);
  request->query = q == std::string::npos ? "" : request->target.substr(q + 1);
  for (size_t i = 5; i < fields.size(); i++) {
    // The first '=' divides name from value, so "a=b=c" is the cookie a with the value "b=c". A
    // field without one is skipped, not treated as an error.
    size_t eq = fields[i].find('=');
    if (eq == std::string::npos) continue;
    request->cookies.emplace_back(unescapeField(fields[i].substr(0, eq)),
                                  unescapeField(fields[i].substr(eq + 1)));
  }
  return true;
}

}  // namespace

// The first match wins when a name occurs twice. An empty result may also be a cookie with an
// empty value; hasCookie() tells the two apart.
std::string ServiceRequest::cookie(const std::string& name) const {
  for (const auto& c : cookies)
    if (c.first == name) return c.second;
  return "";
}

bool ServiceRequest::hasCookie(const std::string& name) const {
  for (const auto& c : cookies)
    if (c.first == name) return true;
  return false;
}

std::string ServiceRequest::queryParam(const std::string& name) const {
  for (const std::string& pair : split(query, '&')) {
    size_t eq = pair.find('=');
    // For "a=1&a=2" the answer for a is "1". A bare "a" matches too, since substr up to npos is
    // the whole pair, and yields an empty value.
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? "" : pair.substr(eq + 1);
  }
  return "";
}

std::string ServiceServer::scenarioFile(const std::string& name) {
  return std::string(testsupport::sourceDir()) + "/testbed/service/scenarios/" + name + ".json";
}

bool ServiceServer::startWithFile(const std::string& scenarioPath) { return start(scenarioPath); }

bool ServiceServer::startWithText(const std::string& scenarioJson) {
  return start(dir_.writeFile("scenario.json", scenarioJson));
}

bool ServiceServer::start(const std::string& scenarioPath) {
  std::string portFile = dir_.path() + "/port";
  std::vector<std::string> argv = {std::string(testsupport::testbedDir()) + "/testbed-service",
                                   "--scenario=" + scenarioPath, "--port=0",
                                   "--port-file=" + portFile};
  if (!process_.start(argv, dir_.path() + "/service.log")) return false;
  // The program writes the file whole (rename) once it listens.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = readFile(portFile);
    if (!text.empty()) {
      port_ = atoi(text.c_str());
      return port_ > 0;
    }
    // A program that has exited will not write its port any more, so there is no point in waiting
    // out the 20 seconds.
    if (!process_.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ServiceServer::attach(int port) {
  // A program started by this object is ended first. running() and output() still ask process_, so
  // they say nothing about the attached service.
  process_.stop();
  port_ = port;
}

void ServiceServer::stop() {
  process_.stop();
  port_ = -1;
}

std::string ServiceServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/app";
}

int ServiceServer::control(const std::string& method, const std::string& path,
                           const std::string& body, std::string* answer) const {
  return simpleExchange(port_, method, "/_control" + path, body, answer);
}

std::vector<ServiceRequest> ServiceServer::requests() const {
  std::string text;
  std::vector<ServiceRequest> out;
  // A failed exchange gives an empty list, just as an empty log does; call control() directly
  // where the difference matters.
  if (control("GET", "/log", "", &text) != 200) return out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    ServiceRequest request;
    if (parseLogLine(line, &request)) out.push_back(request);
  }
  return out;
}

std::vector<ServiceRequest> ServiceServer::requestsTo(const std::string& prefix) const {
  std::vector<ServiceRequest> out;
  std::string full = "/app" + prefix;
  for (const ServiceRequest& r : requests())
    if (r.path.compare(0, full.size(), full) == 0) out.push_back(r);
  return out;
}

bool ServiceServer::waitForRequests(const std::string& prefix, size_t count,
                                    std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is read before the clock is checked, so even a zero timeout gets one look. Requests
  // logged before this call count as well; clear the log first to wait for new ones.
  while (requestsTo(prefix).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool ServiceServer::clearLog() { return control("POST", "/log/clear", "") == 200; }

bool ServiceServer::addFault(const ServiceFault& f) {
  std::string json = "{\"path\":" + jsonString(f.path) + ",\"method\":" + jsonString(f.method) +
                     ",\"status\":" + std::to_string(f.status) +
                     ",\"replaceBody\":" + (f.replaceBody ? "true" : "false") +
                     ",\"body\":" + jsonString(f.body) +
                     ",\"contentType\":" + jsonString(f.contentType) +
                     ",\"delayMs\":" + std::to_string(f.delayMs) +
                     ",\"cutBytes\":" + std::to_string(f.cutBytes) +
                     ",\"times\":" + std::to_string(f.times) + ",\"drop\":" + (f.drop ? "true" : "false");
  const ServiceFault::SetCookie& c = f.setCookie;
  if (!c.name.empty()) {
    json += ",\"setCookie\":{\"name\":" + jsonString(c.name) + ",\"value\":" + jsonString(c.value) +
            ",\"domain\":" + jsonString(c.domain) + ",\"path\":" + jsonString(c.path);
    // Tests whether a value is present, not whether it is nonzero: a Max-Age of 0 is still sent.
    if (c.maxAge) json += ",\"maxAge\":" + std::to_string(*c.maxAge);
    json += "}";
  }
  json += "}";
  return control("POST", "/fault", json) == 200;
}

bool ServiceServer::clearFaults() { return control("POST", "/faults/clear", "") == 200; }

bool ServiceServer::setScenario(const std::string& scenarioJson) {
  return control("POST", "/scenario", scenarioJson) == 200;
}

bool ServiceServer::patchGateway(uint32_t id, const std::string& membersJson) {
  return control("POST", "/gateway/" + std::to_string(id), membersJson) == 200;
}

bool ServiceServer::patchDevice(uint32_t id, const std::string& membersJson) {
  return control("POST", "/device/" + std::to_string(id), membersJson) == 200;
}

bool ServiceServer::moveGateway(uint32_t oldId, uint32_t newId) {
  return control("POST", "/gateway/" + std::to_string(oldId) + "/move/" + std::to_string(newId),
                 "") == 200;
}

bool ServiceServer::addSession(const std::string& sessionId) {
  // The id is the request body as it stands, not wrapped in JSON.
  return control("POST", "/session", sessionId) == 200;
}

}  // namespace testsupport
