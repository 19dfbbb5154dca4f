/*
 * Makes trimmed and lower-cased copies of header text; list splitting builds on the trimming and
 * case-blind comparison on the lowering.
 */
#include "core/http/HTTPText.h"

namespace httptext {

std::string lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trimBlanks(const std::string& text) {
  std::string::size_type b = 0;
  std::string::size_type e = text.size();
  while (b < e && isBlank(text[b])) ++b;
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type comma = list.find(',', start);
    // Empty elements are kept: "a, b," gives "a", "b" and "", and an empty list gives one empty
    // string.
    out.push_back(trimBlanks(list.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

}  // namespace httptext
