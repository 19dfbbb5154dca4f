/*
 * Works out which bytes of an entry a read asks for. The text is taken from the Range header or,
 * where that is absent, from the cookie; then the unit is checked, a list of ranges is turned down
 * and the one spec left is resolved against the entry's size. Offset and length are written only
 * with kRange, so callers must look at the result first.
 */
#include "nas/localapi/RequestRange.h"

#include <cstring>

#include "core/http/HTTPText.h"
#include "nas/proxy/EvHTPRequest.h"

namespace {

constexpr std::size_t kMaxCookieRange = 63;

// The value of the cookie RANGE: at the start or after a separator.
bool cookieRange(const std::string& cookies, std::string* out) {
  static const char kName[] = "RANGE=";
  std::size_t at = 0;
  while ((at = cookies.find(kName, at)) != std::string::npos) {
    // Stepping back over blanks lets "a=1; RANGE=bytes=0-9" match, while "XRANGE=" does not.
    std::size_t before = at;
    while (before > 0 && cookies[before - 1] == ' ') --before;
    if (before == 0 || cookies[before - 1] == ';' || cookies[before - 1] == ',') {
      const std::size_t start = at + std::strlen(kName);
      const std::size_t end = cookies.find_first_of(";,", start);
      *out = cookies.substr(start, end == std::string::npos ? std::string::npos : end - start);
      return out->size() <= kMaxCookieRange;
    }
    at += 1;
  }
  return false;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// All digits, at least one, no overflow.
bool readNumber(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, as signed overflow is undefined: 922337203685477580 may still
    // take a 7, which gives INT64_MAX, but not an 8.
    if (result > (INT64_MAX - (c - '0')) / 10) return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

RequestRange parseSpec(const std::string& spec, int64_t size, int64_t* offset, int64_t* length) {
  const std::size_t dash = spec.find('-');
  if (dash == std::string::npos) return RequestRange::kNone;
  const std::string firstText = trimmed(spec.substr(0, dash));
  const std::string lastText = trimmed(spec.substr(dash + 1));
  // A suffix counts from the end: with size 1000, "-200" gives offset 800 and length 200, and
  // "-5000" is cut to the whole entry.
  if (firstText.empty()) {
    int64_t count = 0;
    if (!readNumber(lastText, &count)) return RequestRange::kNone;
    if (count == 0 || size <= 0) return RequestRange::kUnsatisfiable;
    if (count > size) count = size;
    *offset = size - count;
    *length = count;
    return RequestRange::kRange;
  }
  int64_t first = 0;
  if (!readNumber(firstText, &first)) return RequestRange::kNone;
  // With size 1000, "900-" keeps this default of 999, and "900-5000" is cut back to it below; both
  // give offset 900 and length 100.
  int64_t last = size - 1;
  if (!lastText.empty()) {
    if (!readNumber(lastText, &last) || last < first) return RequestRange::kNone;
  }
  // Comes after the syntax checks, so "9-3" is kNone for an entry of any size. An empty entry has
  // no first byte that could pass.
  if (first >= size) return RequestRange::kUnsatisfiable;
  if (last > size - 1) last = size - 1;
  *offset = first;
  *length = last - first + 1;
  return RequestRange::kRange;
}

}  // namespace

RequestRange parseRangeText(const char* rangeHeader, const char* cookieHeader, int64_t size,
                            int64_t* offset, int64_t* length) {
  if (offset == nullptr || length == nullptr || size < 0) return RequestRange::kNone;
  std::string text;
  if (rangeHeader != nullptr) {
    // A header that is present decides alone: even a malformed one does not fall back to the
    // cookie.
    text = rangeHeader;
  } else if (cookieHeader == nullptr || !cookieRange(cookieHeader, &text)) {
    return RequestRange::kNone;
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return RequestRange::kNone;
  // Another unit is not ours to answer: the whole entry goes out.
  if (!httptext::equalsIgnoreCase(trimmed(text.substr(0, equals)), "bytes")) return RequestRange::kNone;
  const std::string spec = text.substr(equals + 1);
  if (spec.find(',') != std::string::npos) return RequestRange::kNone;  // several ranges
  return parseSpec(spec, size, offset, length);
}

RequestRange parseRequestRange(EvHTPRequest& request, int64_t size, int64_t* offset, int64_t* length) {
  return parseRangeText(request.getHeader("Range"), request.getHeader("Cookie"), size, offset, length);
}
