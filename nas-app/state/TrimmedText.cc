/*
 * Strips six ASCII white characters from both ends of a text.
 */
#include "nas-app/state/TrimmedText.h"

std::string trimmedText(const std::string& text) {
  static const char* const kWhite = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kWhite);
  // An empty or all-white text ends here, since substr would throw on npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhite) - first + 1);
}
