/*
 * Creates each holder's recursive mutex on first use, so init, lock and unlock all reach it
 * through one lookup and init may be skipped.
 */
#include "tarnwick/mainloop/gthread_compat.h"

#include <cstdio>

namespace {

std::recursive_mutex* holder_mutex(GStaticRecMutex* holder) {
  std::recursive_mutex* mutex = holder->mutex.load(std::memory_order_acquire);
  if (mutex) return mutex;
  // Two threads may race to make it: the loser drops its own.
  std::recursive_mutex* made = new std::recursive_mutex;
  if (holder->mutex.compare_exchange_strong(mutex, made, std::memory_order_acq_rel)) return made;
  delete made;
  // The failed exchange has loaded the winner's pointer into mutex, so both racing threads end up
  // with the same lock.
  return mutex;
}

}  // namespace

void g_static_rec_mutex_init(GStaticRecMutex* holder) { holder_mutex(holder); }

void g_static_rec_mutex_lock(GStaticRecMutex* holder) { holder_mutex(holder)->lock(); }

void g_static_rec_mutex_unlock(GStaticRecMutex* holder) { holder_mutex(holder)->unlock(); }

void g_debug_sink(const char* /*category*/, const char* format, va_list args) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, format, args);
}
