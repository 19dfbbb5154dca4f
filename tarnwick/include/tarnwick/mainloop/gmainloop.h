// Main loops: run a context's event base on one thread until quit.
//
// g_main_loop_run runs on the calling thread, which becomes the loop thread:
// it runs every source callback, destroy notification and posted release of
// the context and every other libevent callback of the base. While the loop
// waits, nothing wakes the process: there is no idle timer.
//
// Ownership: g_main_loop_new(null) makes a new context with one reference
// for the caller (reach it with g_main_loop_get_context, release it with
// g_main_context_unref) besides the loop's own.
//
// Thread rules: g_main_loop_run on the loop thread only, one thread per
// loop; g_main_loop_quit, g_main_loop_get_event_base, g_main_loop_get_context
// and g_main_loop_unref from any thread. Work posted before the loop first
// runs waits for it; once the loop has ended (and a loop freed without
// running), posted work runs on its poster.
#ifndef TARNWICK_MAINLOOP_GMAINLOOP_H_
#define TARNWICK_MAINLOOP_GMAINLOOP_H_

#include "tarnwick/mainloop/gmaincontext.h"

struct GMainLoop;
struct event_base;

// A new loop, count 1, running flag set, holding a reference to context
// (null: a new context, see above).
GMainLoop* g_main_loop_new(GMainContext* context);
// The loop's context; no reference taken.
GMainContext* g_main_loop_get_context(GMainLoop* loop);
// Runs the loop on the calling thread until quit; then runs all work posted
// to the context so far and returns. Returns at once (after that drain) when
// quit was called before.
void g_main_loop_run(GMainLoop* loop);
// When running: clears the flag and asks the event base to leave its loop
// one second later (letting pending work finish).
void g_main_loop_quit(GMainLoop* loop);
// The context's event base, made on first call.
struct event_base* g_main_loop_get_event_base(GMainLoop* loop);
// Lowers the count (no effect at 0 or below); at zero releases the loop's
// context reference and frees the loop.
void g_main_loop_unref(GMainLoop* loop);

#endif  // TARNWICK_MAINLOOP_GMAINLOOP_H_
