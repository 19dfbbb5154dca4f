#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One argument of format(): a text, an integer or a number.
class FormatArg {
 public:
  enum class Kind { kText, kInt, kNumber };
  FormatArg(const char* text) : kind_(Kind::kText), text_(text ? text : "") {}
  FormatArg(std::string text) : kind_(Kind::kText), text_(std::move(text)) {}
  FormatArg(int v) : kind_(Kind::kInt), int_(v) {}
  FormatArg(long v) : kind_(Kind::kInt), int_(v) {}
  FormatArg(long long v) : kind_(Kind::kInt), int_(v) {}
  FormatArg(unsigned v) : kind_(Kind::kInt), int_(v) {}
  // Sizes and byte counts; beyond INT64_MAX they read as INT64_MAX.
  FormatArg(unsigned long v) : FormatArg(static_cast<unsigned long long>(v)) {}
  FormatArg(unsigned long long v) : kind_(Kind::kInt), int_(v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v)) {}
  FormatArg(double v) : kind_(Kind::kNumber), number_(v) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t integer() const { return int_; }
  double number() const { return number_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t int_ = 0;
  double number_ = 0;
};

// printf-like formatting from a vector, safe on any format text (formats
// may come from a push payload): %@ (any argument as text), %d %i %u %x %X
// (with an optional l, ll or q), %f, each with flags "-0+ #", a width and
// a precision of up to three digits, positional %1$@ to %9$@, and %%.
// An argument that is missing, or a text where a number is wanted, gives
// ""; any other directive (%n, %s, %*d, ...) stays in the output as text;
// nothing is read beyond the vector.
std::string format(const std::string& fmt, const std::vector<FormatArg>& args);

}  // namespace platform
