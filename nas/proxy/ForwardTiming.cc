#include "proxy/ForwardTiming.h"

#include <atomic>

namespace {
std::atomic<float> g_scale{1.0f};
}  // namespace

float ForwardTiming::retrySeconds() { return kRetrySeconds * g_scale.load(); }

float ForwardTiming::headSeconds() { return kHeadSeconds * g_scale.load(); }

void ForwardTiming::setScaleForTesting(float scale) { g_scale.store(scale > 0.0f ? scale : 1.0f); }
