// The interface through which any thread hands work to the event-loop
// thread. A task is a callable without arguments and without result.
// Implementations never let an exception of a task reach the poster.
#ifndef CORE_RUNTIME_TASKEXECUTOR_H_
#define CORE_RUNTIME_TASKEXECUTOR_H_

#include <functional>

class TaskExecutor {
 public:
  using Task = std::function<void()>;

  virtual void execute(Task task) = 0;
  virtual ~TaskExecutor();
};

#endif  // CORE_RUNTIME_TASKEXECUTOR_H_
