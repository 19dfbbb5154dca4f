/*
 * Splits a query into ordered name and value pairs once, on construction; lookups and the
 * ambiguity check then walk that list without decoding anything.
 */
#include "nas/proxy/QueryArguments.h"

#include "core/http/HTTPText.h"

namespace {

const char* const kActedOn[] = {"action", "to", "offset"};

}  // namespace

QueryArguments::QueryArguments(const char* text) {
  if (text == nullptr) return;
  const std::string query = text;
  std::size_t start = 0;
  // For "action=read&&to=a=b&x" this yields (action, read), (to, a=b) and (x, empty). The last
  // piece sets start past the size, which ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    if (end > start) {
      const std::string piece = query.substr(start, end - start);
      const std::size_t equals = piece.find('=');
      if (equals == std::string::npos) {
        pairs_.emplace_back(piece, "");
      } else {
        pairs_.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
      }
    }
    start = end + 1;
  }
}

const char* QueryArguments::find(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& pair : pairs_) {
    if (pair.first == name) return pair.second.c_str();
  }
  return nullptr;
}

bool QueryArguments::isAmbiguous() const {
  for (const char* name : kActedOn) {
    int count = 0;
    for (const auto& pair : pairs_) {
      if (!httptext::equalsIgnoreCase(pair.first, name)) continue;
      // "Action=read" fails on its case, "offset=1&offset=2" on the second pair. An escape in the
      // value of "to" or "offset" is accepted.
      if (pair.first != name || ++count > 1) return true;
      if (pair.first == "action" && pair.second.find('%') != std::string::npos) return true;
    }
  }
  return false;
}
