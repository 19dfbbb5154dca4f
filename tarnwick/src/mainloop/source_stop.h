// Ending a source its owner keeps a pointer to: the timers of the agent and
// of its relay sockets are held this way, null when not running.
#ifndef TARNWICK_MAINLOOP_SOURCE_STOP_H_
#define TARNWICK_MAINLOOP_SOURCE_STOP_H_

#include "tarnwick/mainloop/gsource.h"

// Destroys and releases a source and clears the pointer.
void agent_source_stop(GSource** source);

#endif  // TARNWICK_MAINLOOP_SOURCE_STOP_H_
