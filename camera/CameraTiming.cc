/*
 * Holds one process-wide scale; zero, negative or NaN input is stored as 1.
 */
#include "camera/CameraTiming.h"

#include <atomic>

namespace {
std::atomic<float> g_scale{1.0f};
}  // namespace

void CameraTiming::setScaleForTesting(float scale) { g_scale.store(scale > 0.0f ? scale : 1.0f); }

float CameraTiming::scale() { return g_scale.load(); }
