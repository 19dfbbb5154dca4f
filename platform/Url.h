#pragma once

#include <optional>
#include <string>

namespace platform {

// A URL as the applications build and read them: scheme, optional user
// info, host and port, path, query and fragment, kept in their escaped
// form. parse() refuses text a URL may not hold (spaces, controls,
// non-ASCII bytes, a '%' without two hex digits, a port beyond 65535).
class Url {
 public:
  static std::optional<Url> parse(const std::string& text);
  // "file://" and the escaped absolute path.
  static std::optional<Url> fileUrl(const std::string& path);

  // Escapes every byte but letters, digits, "-_.!~*'()" and the reserved
  // ";/?:@&=+$," as upper-case %XX (so a UTF-8 text becomes %XX per byte).
  static std::string percentEscape(const std::string& text);
  // Undoes %XX; no value for a malformed escape, a NUL (escaped as %00 or
  // not) or a result that is not UTF-8.
  static std::optional<std::string> unescape(const std::string& text);
  // RFC 3986 dot-segment removal on a path ("/a/./b/../c" -> "/a/c";
  // ".." at the root stays at the root).
  static std::string removeDotSegments(const std::string& path);

  std::string text() const;
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }  // escaped
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The unescaped last path segment ("/" for the root, "" for no path).
  std::string lastComponent() const;
  // What follows the last '.' of lastComponent(), not counting a leading one.
  std::string extension() const;
  bool isFile() const { return scheme_ == "file"; }
  // The unescaped path of a file URL.
  std::optional<std::string> filePath() const;
  Url standardized() const;
  // A reference (a link's href, a Location value) read against this URL as
  // browsers do: absolute, scheme-relative, root-relative, relative with dot
  // segments, query or fragment only. Tabs and line breaks in it are
  // dropped and spaces around it trimmed; no value when the result is not
  // a URL.
  std::optional<Url> resolve(const std::string& reference) const;

  bool operator==(const Url& other) const { return text() == other.text(); }

 private:
  std::string scheme_;
  std::optional<std::string> userInfo_;
  bool hasAuthority_ = false;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace platform
