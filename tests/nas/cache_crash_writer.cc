// Drives a real cache in a folder until killed: random stores of the known
// pattern into a few entries (appends, overlaps, rewrites), each reported on
// stdout as "k pos length" once it is on disk. Arguments: folder, seed.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "cache_store_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s folder seed\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
  auto cache = nastest::openStore(dir);
  cache->setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->writer().start();
  const int kEntries = 4;
  const int64_t kSize = 1 << 20;
  std::vector<DBInterface::RowPtr> rows;
  for (int k = 0; k < kEntries; ++k) {
    std::string path = "/disk/e" + std::to_string(k);
    auto row = cache->database()->findFile(path, 1);
    rows.push_back(row ? row : nastest::addEntry(*cache, path, kSize));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int k = static_cast<int>(random() % kEntries);
    int64_t length = 1 + static_cast<int64_t>(random() % (96 * 1024));
    int64_t position = static_cast<int64_t>(random() % (kSize - length));
    auto bytes = nastest::pattern(k, position, length);
    cache->store(rows[k], position, bytes.data(), length);
    if (!nastest::drained(*cache)) return 3;
    std::printf("%d %lld %lld\n", k, static_cast<long long>(position), static_cast<long long>(length));
    std::fflush(stdout);
  }
}
