// Main contexts: the set of sources that one main loop runs, with the
// libevent base that carries them and the wake-up pipe through which work
// reaches the loop thread.
//
// A context lives while any holder has a reference: its loops, the sources
// attached to it (so the base outlives every event made on it) and callers
// that took one. Its pipe exists for its whole lifetime; its event base is
// made on first need and, like the pipe, released with the context: events
// that other code makes on the base must be freed before the last reference
// to the context goes.
//
// Work posted to a context (destroy notifications and last releases of its
// sources) runs on the thread that runs one of its loops. While no loop of
// the context exists or after its loops have ended, posted work runs at once
// on the posting thread, so it is never lost. Posting never blocks.
//
// Thread rules: every function here is callable from any thread.
#ifndef TARNWICK_MAINLOOP_GMAINCONTEXT_H_
#define TARNWICK_MAINLOOP_GMAINCONTEXT_H_

struct _GMainContext;
typedef struct _GMainContext GMainContext;

// Raises the reference count; returns the context.
GMainContext* g_main_context_ref(GMainContext* context);
// Lowers it; at zero the context, its pipe and its event base are freed.
void g_main_context_unref(GMainContext* context);
// The process-wide default context, made on first call and never freed. It
// is the placeholder context of new sources and the context of
// g_timeout_add_seconds and g_source_remove; nothing runs it.
GMainContext* g_main_context_default();

#endif  // TARNWICK_MAINLOOP_GMAINCONTEXT_H_
