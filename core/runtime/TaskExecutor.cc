#include "runtime/TaskExecutor.h"

TaskExecutor::~TaskExecutor() = default;
