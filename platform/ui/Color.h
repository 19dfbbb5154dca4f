#pragma once

#include <string>

namespace platform {

// A colour as the views store it: red, green, blue and alpha in 0-1.
// The renderer draws with it; dumps print it by name when it has one.
struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;

  static Color rgba(float red, float green, float blue, float alpha = 1) { return {red, green, blue, alpha}; }
  static Color whiteLevel(float w, float alpha = 1) { return {w, w, w, alpha}; }
  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  static Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
  static Color lightGray() { return {2.0f / 3, 2.0f / 3, 2.0f / 3, 1}; }
  static Color darkGray() { return {1.0f / 3, 1.0f / 3, 1.0f / 3, 1}; }
  static Color red() { return {1, 0, 0, 1}; }
  static Color green() { return {0, 1, 0, 1}; }
  static Color blue() { return {0, 0, 1, 1}; }

  Color withAlpha(float alpha) const { return {r, g, b, alpha}; }
  bool isClear() const { return a == 0; }
};

bool operator==(const Color& x, const Color& y);
bool operator!=(const Color& x, const Color& y);

// The colour's name when it is one of the named ones above ("blue",
// "clear"), else "rgba(r, g, b, a)" with 3 decimals.
std::string toString(const Color& c);
// "r g b a", each 0-1: the form the renderer reads back.
std::string componentsOf(const Color& c);

}  // namespace platform
