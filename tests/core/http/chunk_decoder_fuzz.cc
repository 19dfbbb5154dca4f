// Decodes arbitrary bytes as a chunked body, once whole and once in pieces
// (the first byte picks the piece size): both runs must give the same body,
// result and error, and the body can never be longer than the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/http/ChunkDecoder.h"

namespace {

struct Run {
  ChunkDecoder decoder;
  ChunkDecoder::Result result = ChunkDecoder::Result::kNeedMore;
  std::string body;
  std::size_t used = 0;
};

void decodeInPieces(const uint8_t* data, std::size_t size, std::size_t piece, Run* run) {
  const char* text = reinterpret_cast<const char*>(data);
  for (std::size_t i = 0; i < size && run->result == ChunkDecoder::Result::kNeedMore; i += piece) {
    std::size_t used = 0;
    std::size_t n = size - i < piece ? size - i : piece;
    run->result = run->decoder.decode(text + i, n, &run->body, &used);
    if (used > n) abort();
    if (run->result == ChunkDecoder::Result::kNeedMore && used != n) abort();
    run->used += used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = data[0] % 13 + 1;
  ++data;
  --size;

  Run whole, pieces;
  decodeInPieces(data, size, size == 0 ? 1 : size, &whole);
  decodeInPieces(data, size, piece, &pieces);
  if (whole.result != pieces.result || whole.body != pieces.body) abort();
  if (whole.decoder.getError() != pieces.decoder.getError()) abort();
  if (whole.result == ChunkDecoder::Result::kDone && whole.used != pieces.used) abort();
  if (whole.body.size() > size) abort();
  if (whole.decoder.done() != (whole.result == ChunkDecoder::Result::kDone)) abort();
  return 0;
}
