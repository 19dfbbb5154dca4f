/*
 * Holds the out-of-line virtual destructor that deletion through the interface relies on.
 */
#include "core/runtime/TaskExecutor.h"

TaskExecutor::~TaskExecutor() = default;
