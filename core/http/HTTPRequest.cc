/*
 * Builds a request from a URL and turns it into the text sent on a connection. The constructor
 * puts defaults in place and lets parseUrl overwrite them or throw; afterwards setters change
 * single fields, and those that check their text answer false when they refuse it. serialize
 * writes the fields as they stand without checking again, so a new way to set anything written
 * ahead of the body needs the same checks. Cookies live in one entry of the header map.
 */
#include "core/http/HTTPRequest.h"

#include <stdexcept>

#include "core/http/HTTPText.h"

namespace {

// Takes unsigned char because plain char may be signed: bytes from 0x80 up would then be negative
// and count as below 0x20.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Text that may stand between blanks of the request line or in the Host
// line: no controls, no blanks.
bool isWord(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (isControl(c) || c == ' ') return false;
  }
  return true;
}

bool isHeaderName(const std::string& s) { return isWord(s) && s.find(':') == std::string::npos; }

// Field values may hold blanks and tabs, nothing else below 0x20.
bool isHeaderValue(const std::string& s) {
  for (unsigned char c : s) {
    if (isControl(c) && c != '\t') return false;
  }
  return true;
}

bool isSchemeText(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Leading decimal digits of text as a port, 0 when there are none or the
// number is out of range.
unsigned readPort(const std::string& text) {
  unsigned port = 0;
  std::size_t i = 0;
  // Stops at the first other character, so "80abc" reads as 80; a caller that wants digits alone
  // must check that itself, as setPort does.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    port = port * 10 + static_cast<unsigned>(text[i] - '0');
    // Checked after each digit, so the product cannot overflow: 70000 is refused at its fifth
    // digit, before anything larger is multiplied.
    if (port > 65535) return 0;
  }
  return i == 0 ? 0 : port;
}

const char* defaultPort(const std::string& scheme) { return scheme == "https" ? "443" : "80"; }

}  // namespace

HTTPRequest::HTTPRequest(const std::string& url, uint32_t lanDeviceId)
    : method_("GET"), scheme_("http"), path_("/"), version_("1.1"), lanDeviceId_(lanDeviceId) {
  setHeader("Connection", "Keep-Alive");
  parseUrl(url);
}

HTTPRequest::~HTTPRequest() = default;

std::shared_ptr<HTTPRequest> HTTPRequest::clone() const {
  // The copy constructor is protected, so std::make_shared could not call it. A derived class that
  // does not override clone() gets a plain HTTPRequest.
  return std::shared_ptr<HTTPRequest>(new HTTPRequest(*this));
}

void HTTPRequest::parseUrl(const std::string& url) {
  // Checking the whole URL up front covers the path too, which gets no check of its own below.
  for (unsigned char c : url) {
    if (isControl(c) || c == ' ') throw std::domain_error("bad url - invalid characters");
  }
  std::string rest = url;
  std::string::size_type sep = rest.find("://");
  if (sep != std::string::npos) {
    std::string scheme = rest.substr(0, sep);
    if (!isSchemeText(scheme)) throw std::domain_error("bad url - invalid characters");
    scheme_ = toLower(scheme);
    rest.erase(0, sep + 3);
  }
  std::string::size_type mark = rest.find_first_of(":/");
  std::string host = mark == std::string::npos ? rest : rest.substr(0, mark);
  if (host.empty()) throw std::domain_error("bad url - hostname length is zero");
  if (host.find_first_of("?#@") != std::string::npos) throw std::domain_error("bad url - invalid characters");
  host_ = host;
  port_ = defaultPort(scheme_);
  path_ = "/";
  if (mark == std::string::npos) return;

  if (rest[mark] == ':') {
    std::string::size_type slash = rest.find('/', mark);
    std::string portText = rest.substr(mark + 1, slash == std::string::npos ? std::string::npos : slash - mark - 1);
    unsigned port = readPort(portText);
    if (port < 1) throw std::domain_error("bad url - wrong port number");
    port_ = std::to_string(port);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  } else {
    rest.erase(0, mark);
  }
  path_ = rest.empty() ? "/" : rest;
}

bool HTTPRequest::setMethod(const std::string& method) {
  if (!isWord(method)) return false;
  method_ = method;
  return true;
}

bool HTTPRequest::setScheme(const std::string& scheme) {
  if (!isSchemeText(scheme)) return false;
  // The port stays as it was: switching to https here does not turn 80 into 443.
  scheme_ = toLower(scheme);
  return true;
}

bool HTTPRequest::setHost(const std::string& host) {
  if (!isWord(host) || host.find_first_of(":/?#@") != std::string::npos) return false;
  host_ = host;
  return true;
}

bool HTTPRequest::setPort(const std::string& port) {
  unsigned value = readPort(port);
  if (value < 1 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  port_ = std::to_string(value);
  return true;
}

void HTTPRequest::setBody(const std::string& body) {
  body_ = body;
  // The method is adjusted only at this moment, so a setMethod call made afterwards still decides
  // what is sent.
  if (!body.empty() && method_ != "PUT" && method_ != "POST") method_ = "POST";
}

bool HTTPRequest::setHeader(const std::string& name, const std::string& value) {
  if (!isHeaderName(name) || !isHeaderValue(value)) return false;
  headers_[toLower(name)] = value;
  return true;
}

std::string HTTPRequest::getHeader(const std::string& name) const {
  auto it = headers_.find(toLower(name));
  return it == headers_.end() ? std::string() : it->second;
}

void HTTPRequest::removeHeader(const std::string& name) { headers_.erase(toLower(name)); }

bool HTTPRequest::setCookie(const std::string& name, const std::string& value) {
  if (!isHeaderName(name) || name.find_first_of("=;,") != std::string::npos) return false;
  if (!isHeaderValue(value) || value.find_first_of(";,") != std::string::npos) return false;
  std::string cookie = getHeader("cookie");
  if (cookie.empty()) return setHeader("Cookie", name + "=" + value);

  // Find "name=" where an entry starts: at the beginning or after a
  // separator and its blanks, so ID never matches the tail of XID.
  const std::string key = name + "=";
  std::string::size_type pos = 0;
  // In "XID=1, ID=2" the search for "ID=" first hits index 1, where 'X' stands before it, and goes
  // on from 2. The hit at 7 has a blank and then a comma before it, so the loop ends and the value
  // is replaced from index 10.
  while ((pos = cookie.find(key, pos)) != std::string::npos) {
    std::string::size_type before = pos;
    while (before > 0 && (cookie[before - 1] == ' ' || cookie[before - 1] == '\t')) --before;
    if (before == 0 || cookie[before - 1] == ';' || cookie[before - 1] == ',') break;
    ++pos;
  }
  if (pos == std::string::npos) {
    cookie += ", " + key + value;
  } else {
    std::string::size_type start = pos + key.size();
    std::string::size_type end = cookie.find_first_of(";,", start);
    cookie.replace(start, end == std::string::npos ? std::string::npos : end - start, value);
  }
  return setHeader("Cookie", cookie);
}

bool HTTPRequest::setCookie(const std::string& name, int value) { return setCookie(name, std::to_string(value)); }

std::string HTTPRequest::serialize(bool absoluteForm) const {
  std::string text = method_ + " ";
  if (absoluteForm) text += scheme_ + "://" + host_ + ":" + port_;
  text += path_ + " HTTP/" + version_ + "\r\n";
  text += "Host: " + host_ + ":" + port_ + "\r\n";
  for (const auto& header : headers_) {
    std::string name = header.first;
    // Stored names are lower case, so "content-type" goes out as "Content-type", while names
    // starting with 'x' stay lower case. name[0] is a real character because setHeader refuses
    // empty names.
    if (name[0] != 'x' && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
    text += name + ": " + header.second + "\r\n";
  }
  if (getHeader("content-length").empty()) text += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
  text += "\r\n";
  text += body_;
  return text;
}

std::string HTTPRequest::toLower(const std::string& text) { return httptext::lower(text); }

bool HTTPRequest::isRepeatable() const {
  // The caller's veto comes first; without it POST and unlisted methods still answer false, since
  // a repeat could run their action twice.
  if (notRepeatable_) return false;
  return method_ == "GET" || method_ == "HEAD" || method_ == "PUT" || method_ == "DELETE" || method_ == "OPTIONS";
}
