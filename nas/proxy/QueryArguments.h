// QueryArguments: the query of a local request read as the device reads it.
// The text is split at "&" and each piece at its first "="; names are
// compared exactly as sent (case and percent escapes included) and the
// first pair of a name wins; values stay as received. The server, the cache
// and the forwarding code all read the query through this one reading, so
// none of them can see another request than the device.
//
// Invariant: the pairs are in the order of the text; a piece without "="
// is a name with an empty value; empty pieces are skipped.
#ifndef NAS_PROXY_QUERYARGUMENTS_H_
#define NAS_PROXY_QUERYARGUMENTS_H_

#include <string>
#include <utility>
#include <vector>

class QueryArguments {
 public:
  QueryArguments() = default;
  // text: the query without "?", or null for none.
  explicit QueryArguments(const char* text);

  // The value of the first pair named exactly name, null when none is.
  const char* find(const char* name) const;
  // True when a name the cache or the device acts on ("action", "to",
  // "offset") comes twice, or comes in another case, or when the action
  // word holds an escape (the device decodes it, the cache reads it as
  // sent): the two readers could then see different requests.
  bool isAmbiguous() const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

#endif  // NAS_PROXY_QUERYARGUMENTS_H_
