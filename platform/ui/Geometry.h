#pragma once

#include <iosfwd>
#include <string>

namespace platform {

// Points, sizes and rectangles of the view toolkit, in points (the device's
// pixels at scale 1). A rectangle's origin is its top-left corner, y grows
// downwards; a negative size is kept as given (standardized() flips it).
struct Point {
  double x = 0;
  double y = 0;
};

struct Size {
  double width = 0;
  double height = 0;
};

struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(Point o, Size s) : origin(o), size(s) {}
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

  double minX() const;
  double minY() const;
  double maxX() const;
  double maxY() const;
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  Point center() const { return {midX(), midY()}; }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  // Same rectangle with a non-negative size.
  Rect standardized() const;
  // Half-open: the right and bottom edges are outside.
  bool contains(Point p) const;
  Rect insetBy(double dx, double dy) const;
  Rect offsetBy(double dx, double dy) const;
  // The common part; an empty rectangle at the origin when they do not meet.
  Rect intersection(const Rect& other) const;
  bool intersects(const Rect& other) const;
  // Smallest rectangle with whole-point edges holding this one.
  Rect integral() const;
};

// Margins inside a rectangle (caps of a stretchable image, content insets).
struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

bool operator==(const Point& a, const Point& b);
bool operator!=(const Point& a, const Point& b);
bool operator==(const Size& a, const Size& b);
bool operator!=(const Size& a, const Size& b);
bool operator==(const Rect& a, const Rect& b);
bool operator!=(const Rect& a, const Rect& b);
bool operator==(const EdgeInsets& a, const EdgeInsets& b);

// Equal within `epsilon` (results of rotations are rarely exact).
bool nearlyEqual(const Point& a, const Point& b, double epsilon = 1e-6);
bool nearlyEqual(const Rect& a, const Rect& b, double epsilon = 1e-6);

// "{x, y}", "{w, h}", "{{x, y}, {w, h}}" with at most 2 decimals; the form
// dumps and logs print.
std::string toString(const Point& p);
std::string toString(const Size& s);
std::string toString(const Rect& r);

// The same text on a stream (test failures print with it).
std::ostream& operator<<(std::ostream& out, const Point& p);
std::ostream& operator<<(std::ostream& out, const Size& s);
std::ostream& operator<<(std::ostream& out, const Rect& r);

// An affine map of the plane: (x, y) -> (a*x + c*y + tx, b*x + d*y + ty).
// Composition reads left to right: a.concat(b) applies a first, then b.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  // Counter-clockwise in the maths sense, which turns clockwise on a screen
  // whose y grows downwards.
  static AffineTransform rotation(double radians);
  static AffineTransform scale(double sx, double sy);
  static AffineTransform translation(double dx, double dy);

  bool isIdentity() const;
  AffineTransform concat(const AffineTransform& then) const;
  // The operation first, then this transform (as composing onto a view's
  // present transform does).
  AffineTransform rotated(double radians) const;
  AffineTransform scaled(double sx, double sy) const;
  AffineTransform translated(double dx, double dy) const;
  // The inverse map; a singular transform (a zero scale) gives itself back.
  AffineTransform inverted() const;
  bool isInvertible() const;

  Point apply(Point p) const;
  // The size as a vector, without translation.
  Size apply(Size s) const;
  // Bounding box of the mapped corners.
  Rect apply(const Rect& r) const;
};

// Bounding box of the rectangle's four corners mapped by `map`.
template <typename Map>
Rect mapCorners(const Rect& rect, Map map) {
  const Rect r = rect.standardized();
  const Point corners[] = {r.origin, {r.maxX(), r.minY()}, {r.minX(), r.maxY()}, {r.maxX(), r.maxY()}};
  Point lo = map(corners[0]), hi = lo;
  for (const Point& c : corners) {
    const Point p = map(c);
    lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y};
    hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y};
  }
  return Rect(lo.x, lo.y, hi.x - lo.x, hi.y - lo.y);
}

bool operator==(const AffineTransform& x, const AffineTransform& y);
bool operator!=(const AffineTransform& x, const AffineTransform& y);

}  // namespace platform
