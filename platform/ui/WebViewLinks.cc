/*
 * Finds the links of an HTML text by scanning for '<' instead of building a tree. Comments and
 * script or style contents are jumped over; for an anchor, the href is read from the tag and the
 * text is taken up to the closing tag. Attribute values and link text both pass through the same
 * entity decoding.
 */
#include "platform/ui/WebViewLinks.h"

#include <cctype>
#include <optional>

#include "platform/AsciiLower.h"

namespace platform {

namespace {

// Expects name in lower case. The character after it must end the name, so "<a href" and "<A>"
// match "a" while "<abbr" does not.
bool startsWithTag(const std::string& html, std::size_t at, const std::string& name) {
  if (at + 1 + name.size() > html.size() || html[at] != '<') return false;
  if (asciiLower(html.substr(at + 1, name.size())) != name) return false;
  const std::size_t after = at + 1 + name.size();
  return after == html.size() || std::isspace(static_cast<unsigned char>(html[after])) || html[after] == '>' ||
         html[after] == '/';
}

// One pass that does not read its own output again: "&amp;lt;" gives "&lt;", not "<". An entity
// that is not in the table is copied as it stands.
std::string decodeEntities(const std::string& text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [name, value] : kEntities) {
        if (text.compare(i, std::char_traits<char>::length(name), name) == 0) {
          out += value;
          i += std::char_traits<char>::length(name);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// A space is only noted when seen and written before the next visible character, so leading and
// trailing space vanish: "  a \n b " gives "a b".
std::string collapseSpace(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

// The value of `name` in the attributes of a tag's text (between '<a' and '>').
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
  // Each round reads one name and its optional value, so text inside another attribute's quoted
  // value is not mistaken for a name.
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
    const std::size_t nameStart = i;
    while (i < tag.size() && tag[i] != '=' && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    const std::string attr = asciiLower(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        const char quote = tag[i++];
        // Without a closing quote, the value runs to the end of the tag text.
        const std::size_t end = tag.find(quote, i);
        value = tag.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? tag.size() : end + 1;
      } else {
        const std::size_t start = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
        value = tag.substr(start, i - start);
      }
    }
    // The first match wins. A bare href gives an empty string, not nullopt, so that anchor still
    // counts as a link.
    if (attr == name) return decodeEntities(value);
    if (attr.empty() && i == nameStart) ++i;  // a stray '=' or quote
  }
  return std::nullopt;
}

// The text of the document with tags removed, from `from` to `to`.
std::string textBetween(const std::string& html, std::size_t from, std::size_t to) {
  std::string text;
  bool inTag = false;
  for (std::size_t i = from; i < to; ++i) {
    if (html[i] == '<') inTag = true;
    else if (html[i] == '>') inTag = false;
    else if (!inTag) text += html[i];
  }
  // Entities are decoded after the tags are gone; the other way round, "&lt;b&gt;" would turn into
  // a tag and be dropped from the text.
  return collapseSpace(decodeEntities(text));
}

}  // namespace

std::vector<WebLink> parseWebLinks(const std::string& html) {
  std::vector<WebLink> links;
  // Used only to search for closing tags in any case; positions found in it are applied to html,
  // so both must have the same length.
  const std::string low = asciiLower(html);
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string::npos) break;
      i = end + 3;
      continue;
    }
    bool skipped = false;
    for (const char* raw : {"script", "style"}) {
      if (startsWithTag(html, i, raw)) {
        const std::size_t end = low.find(std::string("</") + raw, i);
        // Continues just past the '<' of the closing tag. With no closing tag the position becomes
        // the end of the text, which ends the scan.
        i = end == std::string::npos ? html.size() : end + 1;
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    if (!startsWithTag(html, i, "a")) {
      ++i;
      continue;
    }
    const std::size_t tagEnd = html.find('>', i);
    if (tagEnd == std::string::npos) break;
    // For <a href="x">Hi</a>, i is 0 and tagEnd is 11, so the 9 characters from 2 are the
    // attributes; close is 14 and the text is characters 12 and 13, "Hi". The length cannot go
    // below zero, because startsWithTag checked the character after "<a".
    const auto href = attribute(html.substr(i + 2, tagEnd - i - 2), "href");
    std::size_t close = low.find("</a", tagEnd);
    if (close == std::string::npos) close = html.size();
    if (href) links.push_back(WebLink{textBetween(html, tagEnd + 1, close), *href});
    // Continues at the closing tag, so an anchor opened inside this one adds to its text and makes
    // no link of its own.
    i = close;
  }
  return links;
}

}  // namespace platform
