// Hostile request paths, range texts and queries through the cache's path
// key, the range reader, the device path and the query reading: no crash,
// and the documented shapes of their results hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "nas/localapi/RequestPath.h"
#include "nas/localapi/RequestRange.h"
#include "nas/proxy/DevicePath.h"
#include "nas/proxy/QueryArguments.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  // The first eight bytes choose the entry size; the rest is split at the
  // first NUL into a Range text and a Cookie text.
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw = (raw << 8) | data[i];
  const int64_t entrySize = static_cast<int64_t>(raw >> 1);
  const std::string text(reinterpret_cast<const char*>(data + 8), size - 8);

  const std::string key = normalizePath(text);
  check(!key.empty() && key[0] == '/');
  check(key.find("//") == std::string::npos);
  check(key.size() == 1 || key.back() != '/');

  const std::string device = devicePathFor(text);
  check(!device.empty() && device[0] == '/');
  check(device == "/" || device.find('/', 1) == std::string::npos);

  const std::size_t split = text.find('\0');
  const std::string range = text.substr(0, split);
  const std::string cookie = split == std::string::npos ? std::string() : text.substr(split + 1);
  int64_t offset = -1, length = -1;
  const RequestRange outcome = parseRangeText(range.empty() ? nullptr : range.c_str(),
                                              cookie.empty() ? nullptr : cookie.c_str(), entrySize, &offset, &length);
  if (outcome == RequestRange::kRange) {
    check(offset >= 0 && length > 0);
    check(offset < entrySize && length <= entrySize - offset);
  }

  // The text up to its first NUL as a query: a name finds its first pair.
  const QueryArguments query(range.c_str());
  const auto& pairs = query.pairs();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    check(pairs[i].first.find_first_of("&=") == std::string::npos);
    check(pairs[i].second.find('&') == std::string::npos);
    std::size_t first = 0;
    while (pairs[first].first != pairs[i].first) ++first;
    check(query.find(pairs[i].first.c_str()) == pairs[first].second.c_str());
  }
  return 0;
}
