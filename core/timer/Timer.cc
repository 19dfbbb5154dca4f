/*
 * Holds the out-of-line virtual destructor used when a timer is deleted as a Timer.
 */
#include "core/timer/Timer.h"

Timer::~Timer() = default;
