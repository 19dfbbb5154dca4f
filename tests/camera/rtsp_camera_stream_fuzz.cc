// Cuts arbitrary bytes as the camera's side of an RTSP stream, once whole
// and once in pieces (the first byte picks the piece sizes): both runs must
// give the same output and outcome, a run that did not fail must give back
// every byte once in order, and the bytes held never pass the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "camera/RtspCameraStream.h"

namespace {

struct Run {
  std::string bytes;  // passed bytes and whole messages, in order
  std::string texts;  // the header blocks of the messages
  bool ok = true;
};

Run cut(const char* data, std::size_t size, unsigned seed) {
  RtspCameraStream stream;
  Run run;
  RtspCameraStream::Sink sink;
  sink.pass = [&](const char* bytes, std::size_t n) { run.bytes.append(bytes, n); };
  sink.message = [&](std::string header, const char* body, std::size_t n) {
    if (header.find("\r\n\r\n") != header.size() - 4) abort();
    run.texts += header;
    run.bytes += header;
    run.bytes.append(body, n);
  };
  for (std::size_t i = 0; i < size && run.ok;) {
    const std::size_t piece = seed == 0 ? size : (seed * (i + 1)) % 23 + 1;
    const std::size_t n = size - i < piece ? size - i : piece;
    run.ok = stream.feed(data + i, n, sink);
    if (stream.buffered() > RtspCameraStream::kMaxHeaderBytes + RtspCameraStream::kMaxBodyBytes + 23) abort();
    i += n;
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const std::size_t length = size - 1;
  const Run whole = cut(bytes, length, 0);
  const Run pieces = cut(bytes, length, seed == 0 ? 1 : seed);
  if (whole.ok != pieces.ok) abort();
  if (!whole.ok) return 0;
  if (whole.bytes != pieces.bytes || whole.texts != pieces.texts) abort();
  // What is still held for an unfinished message has not come out yet.
  if (std::string(bytes, length).compare(0, whole.bytes.size(), whole.bytes) != 0) abort();
  return 0;
}
