/*
 * Splits cookie headers and query strings into name/value pairs, looks names up in them, and turns
 * text from and into %XX form. The parsers keep order and duplicates, and the lookup takes the
 * first match, so an earlier pair wins over a later one. Values come back still encoded: decode
 * after splitting, or an escaped & or = would act as a separator.
 */
#include "wire_text.h"

#include <cstdio>

namespace testbed {

namespace {

std::string trimBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// The first "=" splits, so "a=b=c" gives "a" and "b=c"; an entry with an empty name, such as "=x",
// is dropped too.
void addEntry(const std::string& entry, NameValues* out) {
  std::string trimmed = trimBlanks(entry);
  size_t eq = trimmed.find('=');
  if (eq == std::string::npos || eq == 0) return;
  out->emplace_back(trimmed.substr(0, eq), trimmed.substr(eq + 1));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

NameValues parseCookies(const std::string& header) {
  NameValues out;
  std::string entry;
  for (size_t i = 0; i < header.size(); i++) {
    char c = header[i];
    // In "a=1, b=2" the comma ends the entry and its blank starts the next one, where addEntry
    // trims it; "a=1,2" stays one entry.
    bool separator = c == ';' || (c == ',' && i + 1 < header.size() && header[i + 1] == ' ');
    if (separator) {
      addEntry(entry, &out);
      entry.clear();
    } else {
      entry += c;
    }
  }
  // The last entry has no separator behind it.
  addEntry(entry, &out);
  return out;
}

NameValues parseQuery(const std::string& query) {
  NameValues out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos)
        out.emplace_back(pair, "");
      else
        out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    start = amp + 1;
  }
  return out;
}

std::string valueOf(const NameValues& pairs, const std::string& name, bool* found) {
  for (const auto& p : pairs) {
    if (p.first == name) {
      if (found) *found = true;
      return p.second;
    }
  }
  if (found) *found = false;
  return "";
}

std::string percentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // i + 2 must still be an index in the text: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" at
    // the end stays.
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
        hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string escapeField(const std::string& text) {
  std::string out;
  // Unsigned, so that a byte such as 0xE9 prints as two digits; a negative char would widen to
  // FFFFFFE9 and overrun the format buf is sized for.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7f || c == '%' || c == '=') {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace testbed
