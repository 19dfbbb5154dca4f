/*
 * Implements the toolkit's geometry: rectangles, their text form and affine transforms. Rectangles
 * may carry negative sizes, so most operations work from the min and max edges, which put the
 * corners in order first. Transforms are all composed through concat, and the rotated, scaled and
 * translated variants differ from it only in putting the new operation first. Equality is exact,
 * with nearlyEqual for computed values.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace platform {

// A negative width puts the origin on the right: x 10 with width -4 gives minX 6 and maxX 10.
double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

Rect Rect::standardized() const { return Rect(minX(), minY(), maxX() - minX(), maxY() - minY()); }

// With the far edges outside, two adjoining rectangles never both contain a point on their shared
// edge, and a rectangle of zero size contains nothing.
bool Rect::contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

Rect Rect::insetBy(double dx, double dy) const {
  // Standardized first, so that a positive inset shrinks a flipped rectangle too. An inset over
  // half the size gives a negative size: width 10 with dx 6 leaves -2.
  Rect r = standardized();
  return Rect(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}

Rect Rect::offsetBy(double dx, double dy) const { return Rect(origin.x + dx, origin.y + dy, size.width, size.height); }

Rect Rect::intersection(const Rect& other) const {
  const double x0 = std::max(minX(), other.minX());
  const double y0 = std::max(minY(), other.minY());
  const double x1 = std::min(maxX(), other.maxX());
  const double y1 = std::min(maxY(), other.maxY());
  // Rectangles that only touch along an edge do not meet.
  if (x1 <= x0 || y1 <= y0) return Rect();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::intersects(const Rect& other) const { return !intersection(other).isEmpty(); }

Rect Rect::integral() const {
  // Rounds the edges outwards, not the size: x 0.5 with width 1.2 ends at 1.7, so the result runs
  // from 0 to 2.
  const double x0 = std::floor(minX());
  const double y0 = std::floor(minY());
  return Rect(x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0);
}

bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
bool operator!=(const Point& a, const Point& b) { return !(a == b); }
bool operator==(const Size& a, const Size& b) { return a.width == b.width && a.height == b.height; }
bool operator!=(const Size& a, const Size& b) { return !(a == b); }
bool operator==(const Rect& a, const Rect& b) { return a.origin == b.origin && a.size == b.size; }
bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }
bool operator==(const EdgeInsets& a, const EdgeInsets& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

bool nearlyEqual(const Point& a, const Point& b, double epsilon) {
  return std::fabs(a.x - b.x) <= epsilon && std::fabs(a.y - b.y) <= epsilon;
}

bool nearlyEqual(const Rect& a, const Rect& b, double epsilon) {
  return nearlyEqual(a.origin, b.origin, epsilon) && std::fabs(a.size.width - b.size.width) <= epsilon &&
         std::fabs(a.size.height - b.size.height) <= epsilon;
}

namespace {

// Two decimals at most, no trailing zeros, no "-0".
std::string number(double v) {
  double rounded = std::round(v * 100) / 100;
  // Negative zero equals zero, so this assignment drops its sign; -0.001 prints as "0".
  if (rounded == 0) rounded = 0;
  char buf[64];
  // There are always two decimals, so stripping zeros stops at the point at the latest: "100.00"
  // becomes "100." and then "100", never "1".
  std::snprintf(buf, sizeof buf, "%.2f", rounded);
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string toString(const Point& p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string toString(const Size& s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }

std::ostream& operator<<(std::ostream& out, const Point& p) { return out << toString(p); }
std::ostream& operator<<(std::ostream& out, const Size& s) { return out << toString(s); }
std::ostream& operator<<(std::ostream& out, const Rect& r) { return out << toString(r); }

AffineTransform AffineTransform::rotation(double radians) {
  const double cs = std::cos(radians);
  const double sn = std::sin(radians);
  return {cs, sn, -sn, cs, 0, 0};
}

AffineTransform AffineTransform::scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

AffineTransform AffineTransform::translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }

// Exact comparison: a rotation by a full turn may miss it through rounding.
bool AffineTransform::isIdentity() const { return *this == AffineTransform(); }

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
  // This transform runs first and t second, so t also maps this one's translation: translation(10,
  // 0) followed by scale(2, 2) has tx 20.
  return {a * t.a + b * t.c,           a * t.b + b * t.d,           c * t.a + d * t.c,
          c * t.b + d * t.d,           tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

// The receiver is the argument here, so the new operation acts on the point first: translation(5,
// 0).scaled(2, 2) takes x 1 to 2 and then to 7.
AffineTransform AffineTransform::rotated(double radians) const { return rotation(radians).concat(*this); }
AffineTransform AffineTransform::scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
AffineTransform AffineTransform::translated(double dx, double dy) const {
  return translation(dx, dy).concat(*this);
}

bool AffineTransform::isInvertible() const { return a * d - b * c != 0; }

AffineTransform AffineTransform::inverted() const {
  const double det = a * d - b * c;
  // Avoids dividing by zero. Callers that need a real inverse must ask isInvertible first, as the
  // result does not tell the cases apart.
  if (det == 0) return *this;
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  // The new translation is the old one taken through the inverted linear part and negated: scale 2
  // with tx 10 gives ia 0.5 and tx -5, so 12 maps back to 1.
  return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Point AffineTransform::apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

Size AffineTransform::apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }

Rect AffineTransform::apply(const Rect& r) const {
  // A turned rectangle is no longer upright, so this gives the box around it: 10 by 20 turned a
  // quarter becomes 20 by 10, up to rounding.
  return mapCorners(r, [this](Point p) { return apply(p); });
}

bool operator==(const AffineTransform& x, const AffineTransform& y) {
  return x.a == y.a && x.b == y.b && x.c == y.c && x.d == y.d && x.tx == y.tx && x.ty == y.ty;
}
bool operator!=(const AffineTransform& x, const AffineTransform& y) { return !(x == y); }

}  // namespace platform
