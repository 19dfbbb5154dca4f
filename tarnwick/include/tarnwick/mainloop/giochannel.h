// IO channels: a file descriptor with at most one watch source.
//
// A channel and its watch hold a reference to each other until the watch is
// destroyed, which drops the watch's channel reference; the channel's
// reference to its watch goes when the channel is freed. The channel never
// closes its descriptor.
//
// Thread rules: every function here is callable from any thread.
#ifndef TARNWICK_MAINLOOP_GIOCHANNEL_H_
#define TARNWICK_MAINLOOP_GIOCHANNEL_H_

#include "tarnwick/mainloop/gsource.h"

struct GIOChannel;

// Condition bits of an IO watch. Priority and hang-up are accepted in a
// watch's mask and ignored; a callback is told in and out only.
typedef unsigned int GIOCondition;
enum : unsigned int {
  G_IO_IN = 1,
  G_IO_PRI = 2,
  G_IO_OUT = 4,
  G_IO_ERR = 8,
  G_IO_HUP = 16,
};

// The callback of an IO watch; returning false ends the watch.
typedef bool (*GIOFunc)(GIOChannel* channel, GIOCondition condition, void* user_data);

// A channel for the descriptor (-1 for none), count 1, no watch.
GIOChannel* g_io_channel_unix_new(int fd);
// Lowers the count; at zero releases its watch (if any) and frees it.
void g_io_channel_unref(GIOChannel* channel);
// A new IO source watching the channel: for reading when the mask has in or
// error, for writing when it has out. Count 2: one for the caller, one held
// by the channel (a previous watch of the channel is released). Give it a
// GIOFunc with the g_source_set_callback below, then attach it.
GSource* g_io_create_watch(GIOChannel* channel, GIOCondition condition);
// g_source_set_callback for IO watches: the callback is stored as a
// GSourceFunc and called back with its own type. A GIOFunc cast to
// GSourceFunc and passed to the general form works the same; a null
// callback is written (GSourceFunc) nullptr.
void g_source_set_callback(GSource* source, GIOFunc callback, void* user_data,
                           GDestroyNotify notify);

#endif  // TARNWICK_MAINLOOP_GIOCHANNEL_H_
