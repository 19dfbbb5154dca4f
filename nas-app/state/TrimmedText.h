// What the forms send of a typed text: the text without white space and
// line ends at either end (" demo@example.org\n" -> "demo@example.org").
#pragma once

#include <string>

std::string trimmedText(const std::string& text);
