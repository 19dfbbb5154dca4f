// Motion-JPEG cutting. The cutter alone over a stream of 640x480-sized
// parts held in memory, fed in 1 B, 8 KiB and 64 KiB pieces, at two stream
// sizes, against a loop that only appends each piece to a buffer and clears
// it (what any reader of the pieces pays at least); the ratio of the two
// should not grow with the stream.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "camera/MultipartCutter.h"

namespace {

constexpr std::size_t kPictureBytes = 45 * 1024;  // a 640x480 picture at moderate quality

// Parts as a camera writes them: a boundary line, a short header with the
// length, the picture and a CRLF.
std::string makeStream(std::size_t bytes) {
  std::mt19937 random(1);
  std::string stream;
  while (stream.size() < bytes) {
    std::string picture = "\xff\xd8";
    picture.resize(kPictureBytes - 2 + random() % 4096);
    for (std::size_t i = 2; i < picture.size(); ++i) picture[i] = static_cast<char>(random());
    picture += "\xff\xd9";
    stream += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
              "\r\n\r\n" + picture + "\r\n";
  }
  return stream;
}

const std::string& stream(std::size_t megabytes) {
  static const std::string small = makeStream(4u << 20);
  static const std::string large = makeStream(64u << 20);
  return megabytes == 4 ? small : large;
}

void BM_Cutter(benchmark::State& state) {
  const std::string& text = stream(static_cast<std::size_t>(state.range(1)));
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::size_t pictures = 0;
  for (auto _ : state) {
    MultipartCutter cutter("myboundary");
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); i += piece) {
      cutter.feed(text.data() + i, std::min(piece, text.size() - i),
                  [&](const char* data, std::size_t length) {
                    benchmark::DoNotOptimize(data);
                    bytes += length;
                    ++pictures;
                  });
    }
    if (cutter.failed()) state.SkipWithError(cutter.getError().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// The floor: each piece appended to a buffer that is cleared every picture's
// worth of bytes.
void BM_AppendClear(benchmark::State& state) {
  const std::string& text = stream(static_cast<std::size_t>(state.range(1)));
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::string buffer;
    for (std::size_t i = 0; i < text.size(); i += piece) {
      buffer.append(text.data() + i, std::min(piece, text.size() - i));
      if (buffer.size() >= kPictureBytes) {
        benchmark::DoNotOptimize(buffer.data());
        buffer.clear();
      }
    }
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void pieces(benchmark::internal::Benchmark* b) {
  for (int64_t megabytes : {4, 64}) {
    for (int64_t piece : {1, 8 * 1024, 64 * 1024}) b->Args({piece, megabytes});
  }
  b->ArgNames({"piece", "MiB"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Cutter)->Apply(pieces);
BENCHMARK(BM_AppendClear)->Apply(pieces);

}  // namespace

BENCHMARK_MAIN();
