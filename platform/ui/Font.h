#pragma once

#include <string>

namespace platform {

// A font as views hold it: the system face (Liberation Sans in this toolkit),
// regular or bold, at a size in points.
struct Font {
  double size = 17;
  bool bold = false;

  static Font system(double size) { return {size, false}; }
  static Font boldSystem(double size) { return {size, true}; }
};

bool operator==(const Font& a, const Font& b);
bool operator!=(const Font& a, const Font& b);
// "17" or "bold 17", as dumps print it.
std::string toString(const Font& font);

}  // namespace platform
