#include "tarnwick/mainloop/gmainloop.h"

#include <event2/event.h>

#include "mainloop/gmain_internal.h"

using mainloop_internal::SourceListLock;

namespace {

struct event_base* base_of(GMainContext* context) {
  SourceListLock lock;
  return mainloop_internal::context_base_locked(context);
}

// How long the base keeps dispatching after a quit, so that work already
// under way (a last write, a posted task) can finish.
const timeval kQuitLinger = {1, 0};

}  // namespace

GMainLoop* g_main_loop_new(GMainContext* context) {
  GMainLoop* loop = new GMainLoop;
  // A new context keeps its first reference for the caller.
  if (!context) context = mainloop_internal::context_new();
  loop->context = g_main_context_ref(context);
  mainloop_internal::context_add_draining_loop(context, &loop->draining);
  return loop;
}

GMainContext* g_main_loop_get_context(GMainLoop* loop) { return loop->context; }

void g_main_loop_run(GMainLoop* loop) {
  GMainContext* context = loop->context;
  struct event_base* base = base_of(context);
  loop->ref_count.fetch_add(1, std::memory_order_relaxed);
  g_main_context_ref(context);
  // A loop run again after it ended drains again.
  mainloop_internal::context_add_draining_loop(context, &loop->draining);

  // The base never leaves on its own for lack of events: only a quit ends
  // it, and an idle loop sleeps.
  while (base && loop->running.load()) {
    if (event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY) < 0) break;
  }

  // Everything posted before the end runs here; later work runs on its
  // poster.
  mainloop_internal::context_drain(context, &loop->draining);
  g_main_context_unref(context);
  g_main_loop_unref(loop);
}

void g_main_loop_quit(GMainLoop* loop) {
  if (!loop->running.exchange(false)) return;
  struct event_base* base = base_of(loop->context);
  // A timed exit is kept by the base even when its loop has not started
  // yet, so a quit racing with the start of run is not lost.
  if (base) event_base_loopexit(base, &kQuitLinger);
}

struct event_base* g_main_loop_get_event_base(GMainLoop* loop) { return base_of(loop->context); }

void g_main_loop_unref(GMainLoop* loop) {
  if (!loop) return;
  int32_t count = loop->ref_count.load();
  do {
    if (count <= 0) return;
  } while (!loop->ref_count.compare_exchange_weak(count, count - 1));
  if (count != 1) return;
  // A loop that never ran (or never finished) leaves no work behind.
  mainloop_internal::context_drain(loop->context, &loop->draining);
  g_main_context_unref(loop->context);
  delete loop;
}
