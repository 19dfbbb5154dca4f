/*
 * Fixes the exception's message and anchors its out-of-line destructor here.
 */
#include "core/runtime/GlobalEnvNotPresentException.h"

GlobalEnvNotPresentException::GlobalEnvNotPresentException()
    : std::runtime_error("GlobalEnv not present") {}

GlobalEnvNotPresentException::~GlobalEnvNotPresentException() = default;
