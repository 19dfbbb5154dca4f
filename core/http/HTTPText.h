// Small text helpers shared by the HTTP records: ASCII-only, so results
// never depend on the locale.
#ifndef CORE_HTTP_HTTPTEXT_H_
#define CORE_HTTP_HTTPTEXT_H_

#include <string>
#include <vector>

namespace httptext {

std::string lower(const std::string& text);
// Without leading and trailing blanks and tabs.
std::string trimBlanks(const std::string& text);
// The elements of a comma list, each trimmed of blanks.
std::vector<std::string> splitList(const std::string& list);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace httptext

#endif  // CORE_HTTP_HTTPTEXT_H_
