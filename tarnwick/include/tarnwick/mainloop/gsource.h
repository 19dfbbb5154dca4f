// Sources: timers and IO watches run by a main loop.
//
// Life of a source: created (count 1, id 0, placeholder context the default
// context) -> attached (id given, event armed, listed in its context) ->
// destroyed (no context, no id, event disarmed, its destroy notification and
// the context's release posted to the loop thread) -> freed when its count
// reaches zero outside its callback. A destroyed source is never attached
// again and never dispatched again once g_source_destroy has returned; a
// callback already running when another thread destroys its source
// finishes, and the source stays valid until the callback has returned.
//
// Callbacks run on the loop thread. A timer callback gets the user data; an
// IO callback (GIOFunc, see giochannel.h) gets the channel, the condition
// that occurred and the user data. Returning
// false ends the source; so does an exception escaping the callback, which
// is caught at the dispatcher and never ends the loop thread. A timer's
// next period is measured from the end of its callback and never ends
// early. An IO watch stays armed across its callbacks until destroyed.
//
// Thread rules: every function here is callable from any thread. Reference
// counts are atomic; attaching, destroying and re-arming after a callback
// are serialised by the process-wide source-list lock, so a source destroyed
// by another thread while its callback runs is not armed again.
//
// A callback that takes a lock which another thread may hold while it
// destroys that very source should, after taking it, check
// g_source_is_destroyed(g_main_current_source()) and return false if so.
#ifndef TARNWICK_MAINLOOP_GSOURCE_H_
#define TARNWICK_MAINLOOP_GSOURCE_H_

#include <cstdint>

#include "tarnwick/mainloop/gmaincontext.h"
#include "tarnwick/util/gtypes.h"

struct _GSource;
typedef struct _GSource GSource;

typedef bool (*GSourceFunc)(void* user_data);

// A new timer source of interval milliseconds.
GSource* g_timeout_source_new(uint32_t interval);
// A timer source of seconds * 1000 ms with that callback, attached to the
// default context (which nothing runs); returns its id.
uint32_t g_timeout_add_seconds(uint32_t seconds, GSourceFunc callback, void* user_data);
// Stores the callback, its user data and the destroy notification (called
// with the user data on the loop thread after the source is destroyed; may
// be null).
void g_source_set_callback(GSource* source, GSourceFunc callback, void* user_data,
                           GDestroyNotify notify);
// Attaches the source to context (null means the default context), making
// the context's event base when missing, and returns the new id. Returns 0
// and does nothing for a destroyed or already attached source, an IO watch
// on a channel without descriptor, or when no event base can be made.
uint32_t g_source_attach(GSource* source, GMainContext* context);
// Detaches the source; no effect on a destroyed one.
void g_source_destroy(GSource* source);
// Lowers the count; at zero, outside the source's callback, destroys and
// frees it. Inside its own callback the count may reach zero; the source is
// then freed when the dispatcher drops its own reference.
void g_source_unref(GSource* source);
// Destroys the source with that id attached to the default context; true
// when found.
bool g_source_remove(uint32_t id);
// The id, or 0 while not attached.
uint32_t g_source_get_id(GSource* source);
// True when the source has been destroyed (or is null).
bool g_source_is_destroyed(GSource* source);
// The source whose callback or destroy notification the calling thread is
// running, or null.
GSource* g_main_current_source();

// Sets the process-wide id counter: the next attachment gets value + 1, or
// 1 after 4294967295. For tests of the wrap-around.
void g_source_set_id_counter(uint32_t value);

#endif  // TARNWICK_MAINLOOP_GSOURCE_H_
