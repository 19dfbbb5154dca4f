/*
 * Parses, escapes, resolves and prints URLs, keeping the parts in their escaped form. parse() is
 * the common gate: fileUrl() and resolve() build a text and pass it through, so their results meet
 * the same checks. It takes the scheme off first, then fragment, query and authority, and what
 * remains is the path. Decoding waits until lastComponent() or filePath() asks for it, through
 * unescape().
 */
#include "platform/Url.h"

#include <cstring>

#include "platform/Utf8.h"

namespace platform {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool keptByEscape(char c) {
  // strchr also finds the terminating NUL, so without the test for it a NUL byte would count as
  // kept. '%' and '#' are not in the set and get escaped: "100%" becomes "100%25".
  return isAlpha(c) || isDigit(c) || (c != '\0' && std::strchr("-_.!~*'();/?:@&=+$,", c) != nullptr);
}

// Bytes a parsed URL may hold as they are ('%' is checked on its own).
bool allowedInUrl(char c) { return keptByEscape(c) || c == '#' || c == '[' || c == ']'; }

bool escapesWellFormed(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // An escape needs three characters from the '%' on; "%4" at the end has two and is refused.
      if (text.size() - i < 3) return false;
      if (hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
      i += 2;
    } else if (!allowedInUrl(text[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string Url::percentEscape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (keptByEscape(c)) {
      out += c;
    } else {
      // Unsigned, so that the shift gives an index from 0 to 15 for bytes above 0x7F too: 0xC3
      // becomes "%C3".
      const auto byte = static_cast<uint8_t>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<std::string> Url::unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return std::nullopt;
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    // "%00" is refused like a bare NUL, so the result never holds one.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, the '/'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked once all is decoded, since one character may span several escapes, as in "%C3%A9".
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

// Moves segments from input to output, each with its leading '/', and takes the last one back at
// "..". For "/a/b/../c" the output grows to "/a/b", falls back to "/a" and ends as "/a/c".
std::string Url::removeDotSegments(const std::string& path) {
  std::string input = path;
  std::string output;
  auto dropLastSegment = [&output] {
    const auto slash = output.rfind('/');
    // Cuts the slash along with the segment. An empty output stays empty, so ".." cannot climb
    // above the root: "/../x" gives "/x".
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      // Removes two of the three characters, as the second '/' must lead the next segment.
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0) {
      input.erase(0, 3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // The search skips a leading '/', which would otherwise end the segment at once with nothing
      // moved.
      const auto next = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

std::optional<Url> Url::parse(const std::string& text) {
  if (!escapesWellFormed(text)) return std::nullopt;
  Url url;
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  url.scheme_ = text.substr(0, colon);
  for (auto& c : url.scheme_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  std::string rest = text.substr(colon + 1);
  // The fragment goes first, because a '?' after '#' belongs to it: "x:a#b?c" has no query.
  const auto hash = rest.find('#');
  if (hash != std::string::npos) {
    url.fragment_ = rest.substr(hash + 1);
    rest.erase(hash);
    if (url.fragment_->find('#') != std::string::npos) return std::nullopt;
  }
  // Cut before the authority is sought, so that a '/' in the query cannot end it: "//h?p=/y" has
  // the host "h".
  const auto question = rest.find('?');
  if (question != std::string::npos) {
    url.query_ = rest.substr(question + 1);
    rest.erase(question);
  }
  if (rest.compare(0, 2, "//") == 0) {
    url.hasAuthority_ = true;
    const auto end = rest.find('/', 2);
    std::string authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest.erase(0, end == std::string::npos ? rest.size() : end);
    // The last '@' ends the user info: "a@b@h" gives "a@b" and the host "h".
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
      url.userInfo_ = authority.substr(0, at);
      authority.erase(0, at + 1);
    }
    std::size_t portColon = std::string::npos;
    // An IPv6 host holds colons itself, so its port is looked for only after the ']'. In
    // "[::1]:80" the bracket closes at 4 and the port's colon is at 5; host_ keeps the brackets.
    if (!authority.empty() && authority[0] == '[') {
      const auto close = authority.find(']');
      if (close == std::string::npos) return std::nullopt;
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') return std::nullopt;
        portColon = close + 1;
      }
    } else {
      portColon = authority.find(':');
      if (authority.find_first_of("[]") != std::string::npos) return std::nullopt;
    }
    url.host_ = authority.substr(0, portColon);
    if (portColon != std::string::npos) {
      const std::string digits = authority.substr(portColon + 1);
      // Five digits bound the sum to 99999, so the int cannot overflow before the range check.
      // With no digits, as in "h:", the port stays unset.
      if (digits.size() > 5) return std::nullopt;
      int port = 0;
      for (const char c : digits) {
        if (!isDigit(c)) return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port > 65535) return std::nullopt;
      if (!digits.empty()) url.port_ = port;
    }
  }
  // Only the path is left to check here: a query or fragment may hold brackets.
  if (rest.find_first_of("[]") != std::string::npos) return std::nullopt;
  url.path_ = rest;
  return url;
}

std::optional<Url> Url::fileUrl(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string escaped;
  for (const char c : percentEscape(path)) {
    if (c == '?') {
      escaped += "%3F";
    } else {
      escaped += c;
    }
  }
  return parse("file://" + escaped);
}

std::string Url::text() const {
  std::string out = scheme_ + ":";
  if (hasAuthority_) {
    out += "//";
    if (userInfo_) out += *userInfo_ + "@";
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
  }
  out += path_;
  // A query that is present but empty still prints its '?'.
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::string Url::lastComponent() const {
  if (path_.empty()) return "";
  auto end = path_.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  const auto slash = path_.rfind('/', end);
  // For "/a/b/" end is 3 and slash 2, giving "b". Without a slash, npos + 1 wraps to 0 and end -
  // npos to end + 1, so the segment starts at the front.
  const std::string segment = path_.substr(slash + 1, end - slash);
  const auto plain = unescape(segment);
  return plain ? *plain : segment;
}

std::string Url::extension() const {
  const std::string last = lastComponent();
  const auto dot = last.rfind('.');
  // A leading dot marks no extension: ".profile" gives "", "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return "";
  return last.substr(dot + 1);
}

std::optional<std::string> Url::filePath() const {
  if (!isFile()) return std::nullopt;
  return unescape(path_);
}

Url Url::standardized() const {
  Url copy = *this;
  copy.path_ = removeDotSegments(path_);
  return copy;
}

std::optional<Url> Url::resolve(const std::string& reference) const {
  std::string href;
  for (char c : reference) {
    if (c != '\n' && c != '\r' && c != '\t') href += c;
  }
  while (!href.empty() && href.front() == ' ') href.erase(href.begin());
  while (!href.empty() && href.back() == ' ') href.pop_back();

  // An absolute URL names its scheme before any '/', '?' or '#'.
  const std::size_t colon = href.find(':');
  // With none of the three present the search gives npos, which is greater than the colon's
  // position. In "a/b:c" the '/' comes first, so the reference is relative.
  if (colon != std::string::npos && colon > 0 && href.find_first_of("/?#") > colon &&
      isAlpha(href[0])) {
    return Url::parse(href);
  }
  std::string authority = scheme_ + "://" + host_;
  if (port_) authority += ":" + std::to_string(*port_);
  if (href.rfind("//", 0) == 0) return Url::parse(scheme_ + ":" + href);

  const std::string basePath = path_.empty() ? "/" : path_;
  const std::string baseQuery = query_ ? "?" + *query_ : "";
  // An empty or fragment-only reference keeps the base query; one starting with '?' replaces it.
  if (href.empty()) return Url::parse(authority + basePath + baseQuery);
  if (href[0] == '#') return Url::parse(authority + basePath + baseQuery + href);
  if (href[0] == '?') return Url::parse(authority + basePath + href);

  // Query and fragment are set aside so that dots in them are not taken for path segments. Against
  // "/a/b", "c?x=../d" gives "/a/c?x=../d".
  const std::size_t tail = href.find_first_of("?#");
  std::string path = href.substr(0, tail);
  const std::string rest = tail == std::string::npos ? "" : href.substr(tail);
  // path is not empty, since references starting with '?' or '#' have returned above.
  if (path[0] != '/') path = basePath.substr(0, basePath.rfind('/') + 1) + path;
  return Url::parse(authority + Url::removeDotSegments(path) + rest);
}

}  // namespace platform
