#include "tarnwick/mainloop/gsource.h"

#include <event2/event.h>
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "tarnwick/mainloop/coarse_timeout.h"
#include "mainloop/gmain_internal.h"
#include "tarnwick/mainloop/gthread_compat.h"

namespace mainloop_internal {
namespace {

GStaticRecMutex source_list_lock;
GStaticRecMutex id_lock;
uint32_t id_counter = 0;  // under id_lock

thread_local GSource* current_source = nullptr;

// Marks the calling thread as running a source's code for a scope.
class CurrentSource {
 public:
  explicit CurrentSource(GSource* source) : saved_(current_source) { current_source = source; }
  ~CurrentSource() { current_source = saved_; }
  CurrentSource(const CurrentSource&) = delete;
  CurrentSource& operator=(const CurrentSource&) = delete;

 private:
  GSource* saved_;
};

uint32_t next_id() {
  g_static_rec_mutex_lock(&id_lock);
  id_counter = id_counter == UINT32_MAX ? 1 : id_counter + 1;
  uint32_t id = id_counter;
  g_static_rec_mutex_unlock(&id_lock);
  return id;
}

// What is left to do after a source was detached under the lock: work that
// may run user code or post, so it happens once the lock is released.
struct Detached {
  GSource* source = nullptr;
  GMainContext* context = nullptr;
  bool notify = false;   // a notification reference was taken
  bool release = false;  // the context's hold is to be released
  GIOChannel* channel = nullptr;
};

void notify_destroyed(void* argument);
void release(void* argument) { g_source_unref(static_cast<GSource*>(argument)); }

// Caller holds the source-list lock. False when already destroyed.
bool detach_locked(GSource* source, Detached* out) {
  if (!source->context) return false;
  out->source = source;
  out->context = source->context;
  if (source->id != 0) {
    // Not freed here: a callback of this event may be running on the loop
    // thread, and freeing would wait for it while we hold the lock that its
    // re-arming needs. It is freed with the source.
    event_del_noblock(source->event);
    source->context->sources = g_slist_remove(source->context->sources, source);
    out->release = true;
  }
  source->context = nullptr;
  source->destroyed.store(true, std::memory_order_release);
  source->id = 0;
  if (source->destroy_notify) {
    source_ref(source);
    out->notify = true;
  }
  out->channel = source->channel;
  source->channel = nullptr;
  return true;
}

void finish_detach(const Detached& done) {
  if (!done.source) return;
  if (done.notify) context_post(done.context, notify_destroyed, done.source);
  if (done.channel) g_io_channel_unref(done.channel);
  // Posted last, so the final release comes after any running callback and
  // after the notification, on the loop thread.
  if (done.release) context_post(done.context, release, done.source);
}

void call_notify(GSource* source, GDestroyNotify notify, void* data) {
  CurrentSource current(source);
  try {
    notify(data);
  } catch (...) {
  }
}

void notify_destroyed(void* argument) {
  GSource* source = static_cast<GSource*>(argument);
  GDestroyNotify notify;
  void* data;
  {
    SourceListLock lock;
    notify = source->destroy_notify;
    data = source->user_data;
  }
  if (notify) call_notify(source, notify, data);
  g_source_unref(source);
}

void source_free(GSource* source) {
  // Reached without a destroy only for sources never attached (or released
  // too often): notify on this thread, as the placeholder context would.
  Detached done;
  {
    SourceListLock lock;
    detach_locked(source, &done);
  }
  if (done.notify) {
    call_notify(source, source->destroy_notify, source->user_data);
  }
  if (done.channel) g_io_channel_unref(done.channel);
  if (source->event) event_free(source->event);
  if (source->event_context) g_main_context_unref(source->event_context);
  delete source;
}

// The dispatcher's own reference is dropped after the callback; the source
// may have reached zero inside its callback and is freed here then.
void end_callback(GSource* source) {
  source->in_callback.store(false);
  if (source->ref_count.fetch_sub(1, std::memory_order_acq_rel) <= 1) source_free(source);
}

void begin_callback_locked(GSource* source) {
  source_ref(source);
  source->in_callback.store(true);
}

// After a callback: re-arm a timer under the lock that destroy takes, so a
// source destroyed meanwhile by another thread stays disarmed (IO events are
// persistent and stay armed until destroyed); or end the source.
void after_callback(GSource* source, bool keep) {
  if (keep) {
    if (source->is_io) {
      end_callback(source);
      return;
    }
    SourceListLock lock;
    if (source->context && source->id != 0) {
      // The next period starts now, not when this dispatch began.
      coarse_timeout_add(source->event, int64_t{source->interval} * 1000);
    }
  } else {
    g_source_destroy(source);
  }
  end_callback(source);
}

template <typename Call>
bool call_guarded(GSource* source, Call call) {
  CurrentSource current(source);
  try {
    return call();
  } catch (...) {
    // An escaping exception ends the source, never the loop thread.
    return false;
  }
}

void timer_ready(evutil_socket_t, short, void* argument) {
  GSource* source = static_cast<GSource*>(argument);
  GSourceFunc callback;
  void* data;
  {
    SourceListLock lock;
    if (!source->context) return;
    callback = source->callback;
    data = source->user_data;
    if (callback) begin_callback_locked(source);
  }
  if (!callback) {
    g_source_destroy(source);
    return;
  }
  after_callback(source, call_guarded(source, [&] { return callback(data); }));
}

void io_ready(evutil_socket_t fd, short what, void* argument) {
  GSource* source = static_cast<GSource*>(argument);
  if (fcntl(fd, F_GETFL) == -1 && errno == EBADF) {
    // Closed behind the watch's back: end it without a call.
    g_source_destroy(source);
    return;
  }
  GSourceFunc callback;
  void* data;
  GIOChannel* channel;
  {
    SourceListLock lock;
    if (!source->context) return;
    if (!source->callback) {
      // Attached without a callback: the persistent event would fire for ever.
      event_del_noblock(source->event);
      return;
    }
    callback = source->callback;
    data = source->user_data;
    channel = source->channel;
    if (channel) {
      channel_ref(channel);
      begin_callback_locked(source);
    }
  }
  if (!channel) {
    g_source_destroy(source);
    return;
  }
  GIOCondition condition = 0;
  if (what & EV_READ) condition |= G_IO_IN;
  if (what & EV_WRITE) condition |= G_IO_OUT;
  // IO callbacks are stored cast to GSourceFunc; cast back to call them.
  GIOFunc io_callback = reinterpret_cast<GIOFunc>(reinterpret_cast<void (*)()>(callback));
  after_callback(source, call_guarded(source, [&] { return io_callback(channel, condition, data); }));
  // Dropped last: the channel holds the source while it lives.
  g_io_channel_unref(channel);
}

struct event* make_event_locked(GSource* source, struct event_base* base) {
  if (!source->is_io) return evtimer_new(base, timer_ready, source);
  short events = 0;
  if (source->condition & (G_IO_IN | G_IO_ERR)) events |= EV_READ;
  if (source->condition & G_IO_OUT) events |= EV_WRITE;
  // Persistent: armed once on attach, removed only by destroy.
  return event_new(base, source->channel->fd, events | EV_PERSIST, io_ready, source);
}

}  // namespace

SourceListLock::SourceListLock() { g_static_rec_mutex_lock(&source_list_lock); }
SourceListLock::~SourceListLock() { g_static_rec_mutex_unlock(&source_list_lock); }

void source_ref(GSource* source) { source->ref_count.fetch_add(1, std::memory_order_relaxed); }

GSource* source_new(uint32_t interval) {
  GSource* source = new GSource;
  source->context = g_main_context_default();
  source->interval = interval;
  return source;
}

}  // namespace mainloop_internal

using mainloop_internal::Detached;
using mainloop_internal::SourceListLock;

GSource* g_timeout_source_new(uint32_t interval) { return mainloop_internal::source_new(interval); }

uint32_t g_timeout_add_seconds(uint32_t seconds, GSourceFunc callback, void* user_data) {
  uint64_t interval = uint64_t{seconds} * 1000;
  GSource* source = g_timeout_source_new(interval > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(interval));
  g_source_set_callback(source, callback, user_data, nullptr);
  uint32_t id = g_source_attach(source, g_main_context_default());
  g_source_unref(source);  // the context holds it while attached
  return id;
}

void g_source_set_callback(GSource* source, GSourceFunc callback, void* user_data,
                           GDestroyNotify notify) {
  if (!source) return;
  SourceListLock lock;
  source->callback = callback;
  source->user_data = user_data;
  source->destroy_notify = notify;
}

uint32_t g_source_attach(GSource* source, GMainContext* context) {
  if (!source) return 0;
  if (!context) context = g_main_context_default();
  SourceListLock lock;
  if (!source->context || source->id != 0) return 0;
  if (source->is_io && (!source->channel || source->channel->fd < 0)) return 0;
  struct event_base* base = mainloop_internal::context_base_locked(context);
  if (!base) return 0;
  if (!source->event) {
    source->event = mainloop_internal::make_event_locked(source, base);
    if (!source->event) return 0;
    source->event_context = g_main_context_ref(context);
  }
  if (source->is_io) {
    event_add(source->event, nullptr);
  } else {
    coarse_timeout_add(source->event, int64_t{source->interval} * 1000);
  }
  // The lock is held until the source is complete, so a dispatch that
  // starts at once on the loop thread sees it attached.
  source->id = mainloop_internal::next_id();
  source->context = context;
  context->sources = g_slist_append(context->sources, source);
  mainloop_internal::source_ref(source);  // the context's hold
  return source->id;
}

void g_source_destroy(GSource* source) {
  if (!source) return;
  Detached done;
  {
    SourceListLock lock;
    mainloop_internal::detach_locked(source, &done);
  }
  mainloop_internal::finish_detach(done);
}

void g_source_unref(GSource* source) {
  if (!source) return;
  int32_t left = source->ref_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0 && !source->in_callback.load()) mainloop_internal::source_free(source);
}

bool g_source_remove(uint32_t id) {
  if (id == 0) return false;
  GSource* found = nullptr;
  {
    SourceListLock lock;
    for (GSList* node = g_main_context_default()->sources; node; node = node->next) {
      GSource* source = static_cast<GSource*>(node->data);
      if (source->id == id) {
        found = source;
        mainloop_internal::source_ref(found);
        break;
      }
    }
  }
  if (!found) return false;
  g_source_destroy(found);
  g_source_unref(found);
  return true;
}

uint32_t g_source_get_id(GSource* source) {
  if (!source) return 0;
  SourceListLock lock;
  return source->id;
}

bool g_source_is_destroyed(GSource* source) {
  if (!source) return true;
  return source->destroyed.load(std::memory_order_acquire);
}

GSource* g_main_current_source() { return mainloop_internal::current_source; }

void g_source_set_id_counter(uint32_t value) {
  g_static_rec_mutex_lock(&mainloop_internal::id_lock);
  mainloop_internal::id_counter = value;
  g_static_rec_mutex_unlock(&mainloop_internal::id_lock);
}
