/*
 * Hands out random number generators as tables of function pointers. tarn_rng_new builds the
 * OpenSSL-backed one unless tarn_rng_set_new_func has installed a factory, and the other calls
 * forward to the table, so callers do not see which generator they hold.
 */
#include "tarnwick/random.h"

#include <openssl/rand.h>

#include <atomic>
#include <cstdlib>

#include "tarnwick/util/gmem.h"

namespace {

std::atomic<TarnRNG* (*)(void)> g_new_func{nullptr};

const char kPrintable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

void csprng_seed(TarnRNG*, uint32_t) {
  // The CSPRNG seeds itself; a caller's seed must not weaken it.
}

void csprng_generate_bytes(TarnRNG*, size_t len, unsigned char* buf) {
  if (RAND_bytes(buf, static_cast<int>(len)) != 1) {
    // Without entropy there is nothing safe to hand out.
    abort();
  }
}

// high is exclusive and must be greater than low, since a range of 0 would divide by zero. For a
// range of 62 the limit is 4294967292, a multiple of 62, and the few draws from there up are
// thrown away.
uint32_t csprng_generate_int(TarnRNG* rng, uint32_t low, uint32_t high) {
  uint32_t range = high - low;
  // Rejection sampling keeps the result uniform over the range.
  uint32_t limit = UINT32_MAX - (UINT32_MAX % range);
  uint32_t value;
  do {
    csprng_generate_bytes(rng, sizeof(value), reinterpret_cast<unsigned char*>(&value));
  } while (value >= limit);
  return low + value % range;
}

void csprng_destroy(TarnRNG* rng) { g_free(rng); }

TarnRNG* csprng_new() {
  TarnRNG* rng = static_cast<TarnRNG*>(g_malloc0(sizeof(TarnRNG)));
  rng->seed = csprng_seed;
  rng->generate_bytes = csprng_generate_bytes;
  rng->generate_int = csprng_generate_int;
  rng->destroy = csprng_destroy;
  return rng;
}

}  // namespace

TarnRNG* tarn_rng_new(void) {
  TarnRNG* (*func)(void) = g_new_func.load();
  return func != nullptr ? func() : csprng_new();
}

// Affects later tarn_rng_new calls only; null brings the built-in generator back.
void tarn_rng_set_new_func(TarnRNG* (*func)(void)) { g_new_func.store(func); }

void tarn_rng_seed(TarnRNG* rng, uint32_t seed) { rng->seed(rng, seed); }

void tarn_rng_generate_bytes(TarnRNG* rng, size_t len, unsigned char* buf) {
  rng->generate_bytes(rng, len, buf);
}

uint32_t tarn_rng_generate_int(TarnRNG* rng, uint32_t low, uint32_t high) {
  return rng->generate_int(rng, low, high);
}

void tarn_rng_generate_bytes_print(TarnRNG* rng, size_t len, char* buf) {
  for (size_t i = 0; i < len; i++) {
    // The bound of 62 leaves out the array's closing zero. buf gets exactly len characters and no
    // terminator.
    buf[i] = kPrintable[tarn_rng_generate_int(rng, 0, sizeof(kPrintable) - 1)];
  }
}

void tarn_rng_free(TarnRNG* rng) {
  if (rng != nullptr) rng->destroy(rng);
}
