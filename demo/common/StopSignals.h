// StopSignals: how a demo program ends from its terminal. Ctrl-C (SIGINT,
// to the whole process group) and SIGTERM are blocked in every thread and
// taken by one waiting thread, which quits the main loop; the program then
// ends its application in order instead of dying mid-reply.
//
// Invariant: blockStopSignals() runs on the main thread before any other
// thread is made, so every thread inherits the mask.
#ifndef DEMO_COMMON_STOPSIGNALS_H_
#define DEMO_COMMON_STOPSIGNALS_H_

#include <signal.h>

#include "platform/MainLoop.h"

sigset_t blockStopSignals();
// Runs the current loop until one of `signals` arrives.
void runUntilStopped(platform::MainLoop& loop, sigset_t signals);

#endif  // DEMO_COMMON_STOPSIGNALS_H_
