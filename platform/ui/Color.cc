/*
 * Compares colours exactly, component by component, and prints them either for reading or as bare
 * numbers.
 */
#include "platform/ui/Color.h"

#include <cstdio>

namespace platform {

bool operator==(const Color& x, const Color& y) {
  return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
bool operator!=(const Color& x, const Color& y) { return !(x == y); }

std::string toString(const Color& c) {
  const struct {
    const char* name;
    Color color;
  } named[] = {{"clear", Color::clear()}, {"black", Color::black()}, {"white", Color::white()},
               {"gray", Color::gray()},   {"lightGray", Color::lightGray()}, {"darkGray", Color::darkGray()},
               {"red", Color::red()},     {"green", Color::green()}, {"blue", Color::blue()}};
  // A name needs all four components to match, so white with alpha 0 is not "clear" but prints as
  // "rgba(1.000, 1.000, 1.000, 0.000)".
  for (const auto& n : named)
    if (n.color == c) return n.name;
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%.3f, %.3f, %.3f, %.3f)", c.r, c.g, c.b, c.a);
  return buf;
}

std::string componentsOf(const Color& c) {
  char buf[64];
  // Three significant digits: one third becomes 0.333, and 1 stays "1".
  std::snprintf(buf, sizeof buf, "%.3g %.3g %.3g %.3g", c.r, c.g, c.b, c.a);
  return buf;
}

}  // namespace platform
