// HTTPChallenge: one authentication challenge of a WWW-Authenticate or
// Proxy-Authenticate header, and the reader of such a header value, which
// may hold several challenges separated by commas:
//   challenge = scheme [ token68 | name=value *( "," name=value ) ]
// Values are tokens or quoted strings (backslash escapes, blanks kept).
// Parameter names are lower-cased; the scheme keeps its spelling.
#ifndef CORE_HTTP_HTTPCHALLENGE_H_
#define CORE_HTTP_HTTPCHALLENGE_H_

#include <map>
#include <string>
#include <vector>

struct HTTPChallenge {
  std::string scheme;
  std::string token68;
  std::map<std::string, std::string> params;
};

// Every challenge of the header value, in order; reading stops at text that
// fits no challenge.
std::vector<HTTPChallenge> parseChallenges(const std::string& value);

#endif  // CORE_HTTP_HTTPCHALLENGE_H_
