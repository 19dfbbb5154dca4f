// Records and helpers shared by the main loop's own files; not for users of
// the loop.
//
// Locking: one process-wide recursive source-list lock guards every
// context's source list and base creation and every source's context, id,
// channel, callback fields and event re-arming; the id lock is taken inside
// it. A context's post_mutex guards its overflow queue and its count of
// draining loops and is never held while user code runs. Lock order:
// source-list lock, id lock, libevent's base lock; post_mutex is taken
// alone and never around the source-list lock; work is never posted while
// the source-list lock is held, because posted work may run on the poster.
#ifndef TARNWICK_MAINLOOP_GMAIN_INTERNAL_H_
#define TARNWICK_MAINLOOP_GMAIN_INTERNAL_H_

#include <event2/event.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "tarnwick/mainloop/giochannel.h"
#include "tarnwick/mainloop/gmaincontext.h"
#include "tarnwick/mainloop/gsource.h"
#include "tarnwick/util/gslist.h"

struct evdns_base;

// The unit of work posted to a loop thread: a function and its argument,
// two machine words written and read whole.
struct PipeRecord {
  void (*function)(void*);
  void* argument;
};
static_assert(sizeof(PipeRecord) == 2 * sizeof(void*), "a pipe record is two machine words");

struct _GMainContext {
  std::atomic<int32_t> ref_count{1};
  GSList* sources = nullptr;  // attached sources in attachment order
  struct event_base* base = nullptr;
  struct evdns_base* dns = nullptr;
  int pipe_read = -1;
  int pipe_write = -1;
  struct event* pipe_event = nullptr;

  std::mutex post_mutex;
  // Loops that will still drain this context's pipe; while 0, posted work
  // runs on the poster.
  int32_t draining_loops = 0;
  // Records posted while the pipe was full, in order; while it is not
  // empty, later records queue behind it.
  std::deque<PipeRecord> overflow;
};

struct _GSource {
  std::atomic<int32_t> ref_count{1};
  GMainContext* context = nullptr;  // null once destroyed
  // Set with context nulled, never cleared: asked once per datagram, so
  // read without the source-list lock.
  std::atomic<bool> destroyed{false};
  GIOChannel* channel = nullptr;    // IO sources until destroyed
  uint32_t interval = 0;            // timers, milliseconds
  GSourceFunc callback = nullptr;
  void* user_data = nullptr;
  GDestroyNotify destroy_notify = nullptr;
  uint32_t id = 0;  // 0 while not attached
  std::atomic<bool> in_callback{false};
  struct event* event = nullptr;  // IO or timer event, made on attach
  // The context whose base holds the event; referenced until the source is
  // freed, since the event may outlive the source's attachment.
  GMainContext* event_context = nullptr;
  bool is_io = false;
  GIOCondition condition = 0;  // IO sources: the watched mask
};

struct GIOChannel {
  std::atomic<int32_t> ref_count{1};
  int fd = -1;
  GIOCondition condition = 0;
  GSource* watch = nullptr;  // holds a reference
};

struct GMainLoop {
  std::atomic<int32_t> ref_count{1};
  GMainContext* context = nullptr;
  std::atomic<bool> running{true};
  bool draining = false;  // counted in the context's draining_loops (post_mutex)
};

namespace mainloop_internal {

// Holds the process-wide source-list lock for a scope.
class SourceListLock {
 public:
  SourceListLock();
  ~SourceListLock();
  SourceListLock(const SourceListLock&) = delete;
  SourceListLock& operator=(const SourceListLock&) = delete;
};

GMainContext* context_new();
// The context's event base, made when missing. Caller holds SourceListLock.
struct event_base* context_base_locked(GMainContext* context);
// Queues function(argument) for the loop thread, or runs it at once on the
// caller when no loop will drain the context. Never blocks; the caller must
// not hold SourceListLock (the function may run here).
void context_post(GMainContext* context, void (*function)(void*), void* argument);
// A loop starts to count as draining the context; *counted is the loop's
// own flag (set here), so a loop is counted once.
void context_add_draining_loop(GMainContext* context, bool* counted);
// With null: runs the work posted so far, once. With a loop's flag (no
// effect when it is clear): runs posted work until none is left, then stops
// counting that loop, in one lock step with the last empty check, so that
// nothing posted meanwhile is lost or run out of order; afterwards, with no
// loop counted, posted work runs on its poster.
void context_drain(GMainContext* context, bool* counted);

void source_ref(GSource* source);
void channel_ref(GIOChannel* channel);
GSource* source_new(uint32_t interval);

}  // namespace mainloop_internal

#endif  // TARNWICK_MAINLOOP_GMAIN_INTERNAL_H_
