#pragma once

#include <string>

// The text without the white space and line ends around it (ASCII blanks,
// tabs, carriage returns, line feeds, vertical tabs, form feeds), as the
// screens read what the user typed.
std::string trimmed(const std::string& text);
