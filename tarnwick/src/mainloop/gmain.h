// The ICE library's main loop on libevent: contexts, loops, sources, IO
// channels and the compatibility locks, in one include.
#ifndef TARNWICK_MAINLOOP_GMAIN_H_
#define TARNWICK_MAINLOOP_GMAIN_H_

#include "mainloop/giochannel.h"
#include "mainloop/gmaincontext.h"
#include "mainloop/gmainloop.h"
#include "mainloop/gsource.h"
#include "mainloop/gthread_compat.h"

#endif  // TARNWICK_MAINLOOP_GMAIN_H_
