#include "stun/stunrandom.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

const size_t kBlock = 4096;

// Bumped in a forked child: every thread's buffer is then stale.
std::atomic<unsigned> g_generation{0};

void forked_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

struct Pool {
  uint8_t bytes[kBlock];
  size_t used = kBlock;  // empty
  unsigned generation = 0;
};

bool refill(Pool* pool) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forked_child); });
  pool->generation = g_generation.load(std::memory_order_relaxed);
  if (RAND_bytes(pool->bytes, static_cast<int>(kBlock)) != 1) {
    pool->used = kBlock;
    return false;
  }
  pool->used = 0;
  return true;
}

}  // namespace

bool stun_random_bytes(uint8_t* out, size_t len) {
  thread_local Pool pool;
  if (pool.generation != g_generation.load(std::memory_order_relaxed)) pool.used = kBlock;
  while (len > 0) {
    if (pool.used == kBlock && !refill(&pool)) return false;
    size_t take = kBlock - pool.used < len ? kBlock - pool.used : len;
    memcpy(out, pool.bytes + pool.used, take);
    // Handed-out bytes do not stay behind in memory.
    memset(pool.bytes + pool.used, 0, take);
    pool.used += take;
    out += take;
    len -= take;
  }
  return true;
}
