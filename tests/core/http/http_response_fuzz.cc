// Feeds arbitrary bytes to the answer parser, once whole and once in pieces
// (the first byte picks the piece size): both runs must agree, and nothing
// may crash or read out of bounds. Complete answers also go through the
// authentication's challenge reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/http/HTTPAuth.h"
#include "core/http/HTTPResponse.h"

namespace {

struct Run {
  HTTPResponse response;
  HTTPResponse::ParseResult result = HTTPResponse::ParseResult::kIncomplete;
  std::size_t used = 0;
};

void feedInPieces(const uint8_t* data, std::size_t size, std::size_t piece, Run* run) {
  const char* text = reinterpret_cast<const char*>(data);
  for (std::size_t i = 0; i < size && run->result == HTTPResponse::ParseResult::kIncomplete; i += piece) {
    std::size_t used = 0;
    std::size_t n = size - i < piece ? size - i : piece;
    run->result = run->response.feed(text + i, n, &used);
    if (used > n) abort();
    run->used += used;
    if (run->result == HTTPResponse::ParseResult::kIncomplete && used != n) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 17 + 1;
  ++data;
  --size;

  Run whole, pieces;
  feedInPieces(data, size, size == 0 ? 1 : size, &whole);
  feedInPieces(data, size, piece, &pieces);
  if (whole.result != pieces.result || whole.used != pieces.used) abort();
  if (whole.response.getError() != pieces.response.getError()) abort();
  if (whole.result == HTTPResponse::ParseResult::kError && whole.response.getError().empty()) abort();
  if (whole.result == HTTPResponse::ParseResult::kComplete) {
    const HTTPResponse& a = whole.response;
    const HTTPResponse& b = pieces.response;
    if (a.getStatus() != b.getStatus() || a.getHeaders() != b.getHeaders() || a.getRawText() != b.getRawText()) {
      abort();
    }
    if (a.getStatus().size() != 3) abort();
    a.getBodyKind(false);
    a.getCookie("JSESSIONID");
    // Challenges are hostile text too.
    auto request = std::make_shared<HTTPRequest>("http://h/x", 0);
    request->setUser("u");
    HTTPAuth auth(request);
    auth.parseChallenge(a);
    std::string value = auth.getAuthorization();
    if (value.find_first_of("\r\n") != std::string::npos) abort();
  }

  // The whole-text form on the same bytes.
  HTTPResponse part;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t end = part.parse(text, 0);
  if (end > text.size()) abort();
  return 0;
}
