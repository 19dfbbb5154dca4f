// Text helpers for the testbed programs' side of HTTP: the client's cookie header,
// query parameters and percent-decoding. Inputs come from the network: every
// function accepts any bytes and never reads past the text.
#ifndef TESTBED_COMMON_WIRE_TEXT_H_
#define TESTBED_COMMON_WIRE_TEXT_H_

#include <string>
#include <utility>
#include <vector>

namespace testbed {

using NameValues = std::vector<std::pair<std::string, std::string>>;

// Splits a "Cookie" header into name/value pairs in header order. Entries are
// separated by ", " (how the client joins them) or by ";" (what browsers
// send); blanks around an entry are dropped. A comma not followed by a blank
// belongs to the value. Entries without "=" are skipped.
NameValues parseCookies(const std::string& header);

// Splits a query string at "&" into raw (still encoded) name/value pairs.
NameValues parseQuery(const std::string& query);

// The raw value of the first pair with that name; found tells whether any was.
std::string valueOf(const NameValues& pairs, const std::string& name, bool* found = nullptr);

// Decodes %XX sequences; a "%" without two hexadecimal digits stays as it is.
std::string percentDecode(const std::string& text);

// Escapes bytes that would break a tab-separated log line (%, =, tab, line
// ends, control and non-ASCII bytes) as %XX.
std::string escapeField(const std::string& text);

}  // namespace testbed

#endif  // TESTBED_COMMON_WIRE_TEXT_H_
