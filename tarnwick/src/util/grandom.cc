#include "util/grandom.h"

#include <openssl/rand.h>

#include <mutex>
#include <random>

namespace {

std::mutex seed_mutex;
bool seeded = false;
std::mt19937 seeded_generator;

uint32_t secure_uint32() {
  uint32_t value;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
    // OpenSSL could not gather entropy; the kernel's source still can.
    std::random_device device;
    value = device();
  }
  return value;
}

uint32_t next_uint32() {
  {
    std::lock_guard<std::mutex> lock(seed_mutex);
    if (seeded) return static_cast<uint32_t>(seeded_generator());
  }
  return secure_uint32();
}

}  // namespace

void g_random_set_seed(uint32_t seed) {
  std::lock_guard<std::mutex> lock(seed_mutex);
  seeded = true;
  seeded_generator.seed(seed);
}

void g_random_clear_seed() {
  std::lock_guard<std::mutex> lock(seed_mutex);
  seeded = false;
}

int32_t g_random_int_range(int32_t begin, int32_t end) {
  if (end <= begin) return begin;
  uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(end) - begin);
  // Reject the top values that would make some results more likely than
  // others (plain modulo is biased unless span divides 2^32).
  uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % span);
  uint64_t draw;
  do {
    draw = next_uint32();
  } while (draw >= limit);
  return static_cast<int32_t>(begin + static_cast<int64_t>(draw % span));
}
