// Splits arbitrary bytes as an RTSP stream, once whole and once in pieces
// (the first byte picks the piece sizes): both runs must give the same
// messages and outcome, the messages must be the stream's bytes in order,
// each frame its declared length and each header block end at its first
// CRLFCRLF. Every header block then goes through the relay's edits, which
// must leave it one header block (still ending at its first CRLFCRLF).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/RtspMessageSplitter.h"
#include "camera/RtspRewrite.h"

namespace {

struct Run {
  std::vector<std::string> messages;
  std::vector<std::size_t> headers;
  bool ok = true;
};

bool oneHeaderBlock(const std::string& header) {
  return header.size() >= 4 && header.find("\r\n\r\n") == header.size() - 4;
}

void edit(const std::string& header) {
  std::string text = rtspInsertAfterFirstLine(rtspStripHeaders(header), "Set-Cookie: dest=10.0.0.2:554\r\n");
  if (!oneHeaderBlock(text)) abort();
  for (const char* key : {"client_port", "server_port"}) {
    RtspPortPair pair;
    if (rtspFindPortPair(text, key, &pair)) {
      if (pair.begin >= pair.end || pair.end > text.size() || pair.first > 65536 || pair.second > 65536) abort();
      text.replace(pair.begin, pair.end - pair.begin, "1-2");
    }
  }
  rtspAppendToLine(&text, "Transport: ", ";components=1,2");
  rtspReplaceFirst(&text, "text/plain", "application/x-rtsp-tunnelled");
  if (!oneHeaderBlock(text)) abort();
}

Run split(const char* data, std::size_t size, unsigned seed) {
  RtspMessageSplitter splitter;
  Run run;
  auto sink = [&](const RtspMessageSplitter::Message& m) {
    run.messages.emplace_back(m.data, m.length);
    run.headers.push_back(m.headerLength);
  };
  for (std::size_t i = 0; i < size;) {
    const std::size_t piece = seed == 0 ? size : (seed * (i + 1)) % 23 + 1;
    const std::size_t n = size - i < piece ? size - i : piece;
    const bool wasFailed = splitter.failed();
    const bool ok = splitter.feed(data + i, n, sink);
    if (ok == splitter.failed()) abort();
    if (wasFailed && (ok || splitter.buffered() != 0)) abort();
    i += n;
  }
  run.ok = !splitter.failed();
  if (run.ok) {
    std::string all;
    for (const std::string& m : run.messages) all += m;
    all += splitter.takeBuffered();
    if (all != std::string(data, size)) abort();
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const char* stream = reinterpret_cast<const char*>(data + 1);
  const Run whole = split(stream, size - 1, 0);
  const Run pieces = split(stream, size - 1, seed);
  if (whole.ok != pieces.ok) abort();
  if (whole.ok && (whole.messages != pieces.messages || whole.headers != pieces.headers)) abort();
  for (std::size_t i = 0; i < whole.messages.size(); ++i) {
    const std::string& m = whole.messages[i];
    if (m[0] == '$') {
      if (whole.headers[i] != 0 || m.size() < 4) abort();
      if (m.size() != 4u + ((static_cast<std::size_t>(static_cast<unsigned char>(m[2])) << 8) |
                              static_cast<unsigned char>(m[3])))
        abort();
      continue;
    }
    const std::string header = m.substr(0, whole.headers[i]);
    if (!oneHeaderBlock(header)) abort();
    if (RtspMessageSplitter::contentLength(header) != static_cast<long>(m.size() - header.size())) abort();
    edit(header);
  }
  return 0;
}
