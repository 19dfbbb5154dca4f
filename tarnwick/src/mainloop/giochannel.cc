/*
 * Reference-counted wrapper of a descriptor and the watch on it. Channel and watch hold references
 * to each other, so dropping the caller's references frees neither; g_source_destroy breaks the
 * cycle by giving back the source's channel reference.
 */
#include "tarnwick/mainloop/giochannel.h"

#include "mainloop/gmain_internal.h"

namespace mainloop_internal {

void channel_ref(GIOChannel* channel) { channel->ref_count.fetch_add(1, std::memory_order_relaxed); }

}  // namespace mainloop_internal

GIOChannel* g_io_channel_unix_new(int fd) {
  GIOChannel* channel = new GIOChannel;
  channel->fd = fd;
  return channel;
}

void g_io_channel_unref(GIOChannel* channel) {
  if (!channel) return;
  if (channel->ref_count.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  GSource* watch;
  {
    mainloop_internal::SourceListLock lock;
    watch = channel->watch;
    channel->watch = nullptr;
  }
  g_source_unref(watch);
  delete channel;
}

GSource* g_io_create_watch(GIOChannel* channel, GIOCondition condition) {
  GSource* source = mainloop_internal::source_new(0);
  source->is_io = true;
  source->condition = condition;
  source->ref_count.store(2);  // the caller's and the channel's
  mainloop_internal::channel_ref(channel);
  source->channel = channel;
  GSource* previous;
  {
    mainloop_internal::SourceListLock lock;
    channel->condition = condition;
    previous = channel->watch;
    channel->watch = source;
  }
  // Released outside the lock, because a last release can run the watch's destroy notification. A
  // replaced watch is not destroyed: if attached, it stays armed.
  g_source_unref(previous);
  return source;
}

void g_source_set_callback(GSource* source, GIOFunc callback, void* user_data,
                           GDestroyNotify notify) {
  // The stored type does not fit a direct call; io_ready casts back to GIOFunc first.
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)),
                        user_data, notify);
}
