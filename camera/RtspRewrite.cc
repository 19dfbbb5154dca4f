/*
 * Edits RTSP header blocks by plain string search, with no state between calls. Functions that
 * return a string work on a copy; those given a string pointer change the caller's text in place.
 * Offsets from a port search hold only until that text is next changed.
 */
#include "camera/RtspRewrite.h"

#include <strings.h>

namespace {

// The start of the first line (after the first line) named name.
std::size_t findHeaderLine(const std::string& header, const std::string& name) {
  std::size_t line = header.find("\r\n");
  while (line != std::string::npos) {
    line += 2;
    // The size test keeps the read of the colon inside the text, and the colon keeps Host from
    // matching a line such as Hostname: x.
    if (header.size() - line > name.size() && strncasecmp(header.data() + line, name.data(), name.size()) == 0 &&
        header[line + name.size()] == ':') {
      return line;
    }
    line = header.find("\r\n", line);
  }
  return std::string::npos;
}

// Reads decimal digits at *at; false without one.
bool readPort(const std::string& text, std::size_t* at, unsigned* value) {
  const std::size_t from = *at;
  unsigned long number = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    // Stops growing once past 65535, so a long run of digits cannot overflow, yet the digits are
    // still consumed: 70000 ends as 65536.
    if (number <= 65535) number = number * 10 + static_cast<unsigned>(text[*at] - '0');
    ++*at;
  }
  *value = static_cast<unsigned>(number > 65535 ? 65536 : number);
  return *at > from;
}

}  // namespace

std::string rtspStripHeaders(const std::string& header) {
  std::string text = header;
  for (const char* name : {"Connection", "Host", "User-Agent", "Expires"}) {
    const std::size_t line = findHeaderLine(text, name);
    if (line == std::string::npos) continue;
    const std::size_t end = text.find("\r\n", line);
    text.erase(line, end == std::string::npos ? std::string::npos : end + 2 - line);
  }
  return text;
}

std::string rtspInsertAfterFirstLine(const std::string& header, const std::string& line) {
  const std::size_t end = header.find("\r\n");
  if (end == std::string::npos) return header + "\r\n" + line;
  std::string text = header;
  text.insert(end + 2, line);
  return text;
}

bool rtspFindPortPair(const std::string& header, const std::string& key, RtspPortPair* pair) {
  std::size_t at = header.find(key);
  if (at == std::string::npos) return false;
  at += key.size();
  if (at >= header.size() || header[at] != '=') return false;
  ++at;
  // Filled apart from *pair, so a failed match leaves the caller's value untouched.
  RtspPortPair found;
  // For client_port=5000-5001 at the start of the text, begin is 12 and end 21, so the range
  // covers just the numbers and the dash.
  found.begin = at;
  if (!readPort(header, &at, &found.first)) return false;
  if (at >= header.size() || header[at] != '-') return false;
  ++at;
  if (!readPort(header, &at, &found.second)) return false;
  found.end = at;
  *pair = found;
  return true;
}

bool rtspAppendToLine(std::string* header, const std::string& prefix, const std::string& suffix) {
  std::size_t line = 0;
  while (line < header->size()) {
    const std::size_t end = header->find("\r\n", line);
    // A last line without CRLF is not matched, even if it begins with prefix.
    if (end == std::string::npos) return false;
    if (header->compare(line, prefix.size(), prefix) == 0 && end - line >= prefix.size()) {
      header->insert(end, suffix);
      return true;
    }
    line = end + 2;
  }
  return false;
}

bool rtspReplaceFirst(std::string* text, const std::string& from, const std::string& to) {
  const std::size_t at = text->find(from);
  if (at == std::string::npos) return false;
  text->replace(at, from.size(), to);
  return true;
}
