// The one place that knows every kind of the core, and the maker of the
// runtime object with the core's hooks: the runtime is handed them, so the
// layers below stay unaware of the ones above.
#ifndef CORE_COREREGISTRATION_H_
#define CORE_COREREGISTRATION_H_

#include "core/runtime/RuntimeHooks.h"

// Registers the core's pluggable classes: timers, connections, the HTTP
// transport and the tunnels. Each registration runs once per process
// however often this is called.
void registerCoreClasses();

// The core's registration and the stack the runtime object owns,
// initialised by its start and driven by its tick; its stop first runs
// the endings still registered with LoopEnd, then aborts the stack, cancels
// every HTTP exchange still under way and empties the ICE tunnels' port
// map.
RuntimeHooks coreRuntimeHooks();

// GlobalEnv::create with the core's hooks: 1 when it made the runtime
// object, 0 when one exists already.
int createCoreRuntime();

#endif  // CORE_COREREGISTRATION_H_
