// The ICE library's main loop on libevent: contexts, loops, sources, IO
// channels and the compatibility locks, in one include.
#ifndef TARNWICK_MAINLOOP_GMAIN_H_
#define TARNWICK_MAINLOOP_GMAIN_H_

#include "tarnwick/mainloop/giochannel.h"
#include "tarnwick/mainloop/gmaincontext.h"
#include "tarnwick/mainloop/gmainloop.h"
#include "tarnwick/mainloop/gsource.h"
#include "tarnwick/mainloop/gthread_compat.h"

#endif  // TARNWICK_MAINLOOP_GMAIN_H_
