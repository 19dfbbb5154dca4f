/*
 * Expands printf-style directives from a vector of typed arguments instead of C varargs. format
 * scans the text and parses each directive into a Directive; convert then checks the argument's
 * kind and rebuilds a specification whose length modifier fits the value really passed to
 * vsnprintf. A missing or unsuitable argument therefore yields empty text rather than undefined
 * behaviour, and a directive outside the supported set is copied through unchanged.
 */
#include "platform/Format.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string printfOne(const char* spec, ...) __attribute__((format(printf, 1, 2)));

// Formats twice: once to measure, once to write. The measuring pass uses up its va_list, so it
// works on a copy.
std::string printfOne(const char* spec, ...) {
  va_list args;
  va_start(args, spec);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, spec, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(&out[0], out.size(), spec, args);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(args);
  return out;
}

// Fifteen digits keep 0.1 as "0.1"; when reading the text back gives a different double, as for
// 0.1 + 0.2, seventeen digits are used.
std::string numberAsText(double v) {
  std::string text = printfOne("%.15g", v);
  if (std::strtod(text.c_str(), nullptr) != v) text = printfOne("%.17g", v);
  return text;
}

struct Directive {
  std::string flags;
  std::string width;
  std::string precision;  // without the dot; hasPrecision tells an empty one
  bool hasPrecision = false;
  char conversion = 0;
};

// Width counts bytes: "ab" in width 5 gets three spaces, on the right with the '-' flag.
std::string pad(const std::string& text, const Directive& d) {
  const std::size_t width = d.width.empty() ? 0 : std::strtoul(d.width.c_str(), nullptr, 10);
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return d.flags.find('-') != std::string::npos ? text + fill : fill + text;
}

std::string convert(const Directive& d, const FormatArg* arg) {
  if (!arg) return "";
  std::string spec = "%";
  for (const char f : d.flags) {
    // C leaves '#' undefined for the decimal integer conversions, so it is dropped there.
    if (f != '#' || d.conversion == 'x' || d.conversion == 'X' || d.conversion == 'f') spec += f;
  }
  spec += d.width;
  if (d.hasPrecision) spec += "." + d.precision;
  switch (d.conversion) {
    case '@': {
      std::string text;
      if (arg->kind() == FormatArg::Kind::kText) text = arg->text();
      if (arg->kind() == FormatArg::Kind::kInt) text = std::to_string(arg->integer());
      if (arg->kind() == FormatArg::Kind::kNumber) text = numberAsText(arg->number());
      return pad(text, d);
    }
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': {
      long long v;
      if (arg->kind() == FormatArg::Kind::kInt) {
        v = arg->integer();
      } else if (arg->kind() == FormatArg::Kind::kNumber && std::isfinite(arg->number()) &&
                 std::fabs(arg->number()) < 9.2e18) {
        // The bound lies just below 2^63, because casting a double outside the range of long long
        // is undefined. The fraction is cut off: 3.9 gives 3.
        v = static_cast<long long>(arg->number());
      } else {
        return "";
      }
      spec += "ll";
      spec += d.conversion == 'i' ? 'd' : d.conversion;
      if (d.conversion == 'd' || d.conversion == 'i') return printfOne(spec.c_str(), v);
      // Negative values show as 64-bit two's complement, so -1 under %x prints sixteen f digits.
      return printfOne(spec.c_str(), static_cast<unsigned long long>(v));
    }
    case 'f': {
      if (arg->kind() == FormatArg::Kind::kText) return "";
      const double v = arg->kind() == FormatArg::Kind::kInt ? static_cast<double>(arg->integer()) : arg->number();
      spec += 'f';
      return printfOne(spec.c_str(), v);
    }
  }
  return "";
}

// Reads up to three digits at fmt[*at]; false when there are more.
bool readSmallNumber(const std::string& fmt, std::size_t* at, std::string* out) {
  while (*at < fmt.size() && isDigit(fmt[*at])) {
    // A fourth digit makes the directive unknown, which caps width and precision at 999.
    if (out->size() == 3) return false;
    *out += fmt[(*at)++];
  }
  return true;
}

}  // namespace

std::string format(const std::string& fmt, const std::vector<FormatArg>& args) {
  std::string out;
  std::size_t next = 0;  // the next argument of a directive without a position
  std::size_t i = 0;
  while (i < fmt.size()) {
    if (fmt[i] != '%') {
      out += fmt[i++];
      continue;
    }
    const std::size_t start = i;
    std::size_t at = i + 1;
    if (at < fmt.size() && fmt[at] == '%') {
      out += '%';
      i = at + 1;
      continue;
    }
    std::size_t position = 0;
    // Positions have one digit, so "%2$@ %1$@" swaps two arguments. "%10$@" reads 10 as a width,
    // fails at '$' and stays as text.
    if (at + 1 < fmt.size() && fmt[at] >= '1' && fmt[at] <= '9' && fmt[at + 1] == '$') {
      position = static_cast<std::size_t>(fmt[at] - '0');
      at += 2;
    }
    Directive d;
    // strchr also matches the terminating zero, so a NUL in the text needs its own test.
    while (at < fmt.size() && std::strchr("-0+ #", fmt[at]) && fmt[at] != '\0' && d.flags.size() < 5) {
      d.flags += fmt[at++];
    }
    bool known = readSmallNumber(fmt, &at, &d.width);
    if (known && at < fmt.size() && fmt[at] == '.') {
      d.hasPrecision = true;
      ++at;
      known = readSmallNumber(fmt, &at, &d.precision);
    }
    if (known && at < fmt.size() && (fmt[at] == 'l' || fmt[at] == 'q')) {
      const bool q = fmt[at] == 'q';
      ++at;
      if (!q && at < fmt.size() && fmt[at] == 'l') ++at;
      // A length modifier is accepted before integer conversions only; "%lf" stays as written.
      known = at < fmt.size() && std::strchr("diuxX", fmt[at]) && fmt[at] != '\0';
    }
    known = known && at < fmt.size() && fmt[at] != '\0' && std::strchr("@diuxXf", fmt[at]);
    if (!known) {
      // Not ours to interpret: the directive stays as it was written.
      const std::size_t end = at < fmt.size() ? at + 1 : fmt.size();
      out.append(fmt, start, end - start);
      i = end;
      continue;
    }
    d.conversion = fmt[at];
    // Only a recognised directive without a position advances next, so unknown and positioned ones
    // leave the sequence undisturbed.
    const std::size_t index = position ? position - 1 : next++;
    out += convert(d, index < args.size() ? &args[index] : nullptr);
    i = at + 1;
  }
  return out;
}

}  // namespace platform
