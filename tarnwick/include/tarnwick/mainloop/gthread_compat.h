// Compatibility layer of the ICE library: process-wide recursive locks and
// the debug sink.
//
// A GStaticRecMutex is a holder that makes its recursive mutex on first use.
// Holders are meant to be static (zero-initialised, e.g. `static
// GStaticRecMutex lock;`); making the mutex is race-free, so two threads may
// lock a fresh holder at the same moment. The mutex lives as long as the
// process. All functions here are callable from any thread.
#ifndef TARNWICK_MAINLOOP_GTHREAD_COMPAT_H_
#define TARNWICK_MAINLOOP_GTHREAD_COMPAT_H_

#include <atomic>
#include <cstdarg>
#include <mutex>

struct GStaticRecMutex {
  std::atomic<std::recursive_mutex*> mutex{nullptr};
};

// Makes the holder's mutex when it has none.
void g_static_rec_mutex_init(GStaticRecMutex* holder);
// Makes the mutex when missing, then locks it (recursively).
void g_static_rec_mutex_lock(GStaticRecMutex* holder);
void g_static_rec_mutex_unlock(GStaticRecMutex* holder);

// Takes the library's debug text (category, printf format and arguments);
// formats it into a 4096-byte buffer and discards it. Only the agent's
// debug function calls it.
void g_debug_sink(const char* category, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

#endif  // TARNWICK_MAINLOOP_GTHREAD_COMPAT_H_
