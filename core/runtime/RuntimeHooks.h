// RuntimeHooks: what the runtime object runs of the layers above it at
// fixed points of its life, without knowing them. Whoever makes the object
// hands them to GlobalEnv::create; the core's own (coreRuntimeHooks,
// CoreRegistration.h) register the core's kinds and carry the embedded
// stack with its timer, and end the HTTP exchanges and what registered
// with LoopEnd when the loop stops.
//
// GlobalEnv runs them in this order: registration in the constructor, on
// the creating thread, before the process's exit handler is registered (so
// the registries it makes outlive the loop thread at exit); start on the
// creating thread, after the main loop is made and before the loop thread
// runs; tick every 0.25 s on the loop thread until stop; stop on the loop
// thread inside GlobalEnv::stop, after the tick has ended and before
// posting closes. An empty hook is skipped.
#ifndef CORE_RUNTIME_RUNTIMEHOOKS_H_
#define CORE_RUNTIME_RUNTIMEHOOKS_H_

#include <functional>
#include <memory>

class LWIP;

struct RuntimeHooks {
  // The process's stack, handed out by GlobalEnv::getLWIP.
  std::shared_ptr<LWIP> stack;
  std::function<void()> registration;
  std::function<void()> start;
  std::function<void()> tick;
  std::function<void()> stop;
};

#endif  // CORE_RUNTIME_RUNTIMEHOOKS_H_
