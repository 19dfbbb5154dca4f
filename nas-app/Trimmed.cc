/*
 * Cuts a string down to the span from its first to its last non-blank character.
 */
#include "nas-app/Trimmed.h"

std::string trimmed(const std::string& text) {
  static const char* const kSpace = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  // For "  ab " first is 2 and the last is 3, so 2 characters are taken.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}
