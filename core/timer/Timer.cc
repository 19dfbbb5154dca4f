#include "timer/Timer.h"

Timer::~Timer() = default;
