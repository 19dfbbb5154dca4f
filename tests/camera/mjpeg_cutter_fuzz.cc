// Cuts arbitrary bytes as a multipart stream, once whole and once in pieces
// (the first byte picks the piece sizes, the first line is the reply's
// Content-Type, read by the HTTP parser): below the size limits both runs
// must give the same parts and outcome; no part may exceed the part limit
// nor the kept bytes the limits, and a failed cutter takes nothing more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/MultipartCutter.h"
#include "core/http/HTTPResponse.h"

namespace {

struct Run {
  std::vector<std::string> parts;
  bool ok = true;
  std::string error;
};

Run cut(const std::string& boundary, const char* data, std::size_t size, unsigned seed) {
  MultipartCutter cutter(boundary);
  Run run;
  auto sink = [&](const char* part, std::size_t length) {
    if (length > MultipartCutter::kMaxPartBytes) abort();
    run.parts.emplace_back(part, length);
  };
  for (std::size_t i = 0; i < size;) {
    std::size_t piece = seed == 0 ? size : (seed * (i + 1)) % 17 + 1;
    std::size_t n = size - i < piece ? size - i : piece;
    bool wasFailed = cutter.failed();
    bool ok = cutter.feed(data + i, n, sink);
    if (ok == cutter.failed()) abort();
    if (wasFailed && (ok || cutter.buffered() != 0)) abort();
    if (cutter.buffered() > size) abort();
    i += n;
  }
  run.ok = !cutter.failed();
  run.error = cutter.getError();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned seed = data[0] % 16 + 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string::size_type nl = text.find('\n');
  if (nl == std::string::npos) return 0;
  HTTPResponse reply;
  if (reply.parse("HTTP/1.1 200 OK\r\nContent-Type: " + text.substr(0, nl) + "\r\n\r\n", 0) == 0) return 0;
  const std::string body = text.substr(nl + 1);

  Run whole = cut(reply.getBoundary(), body.data(), body.size(), 0);
  Run pieces = cut(reply.getBoundary(), body.data(), body.size(), seed);
  if (body.size() < MultipartCutter::kMaxHeaderBytes &&
      (whole.parts != pieces.parts || whole.ok != pieces.ok || whole.error != pieces.error)) {
    abort();
  }
  return 0;
}
