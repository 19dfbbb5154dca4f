/*
 * Holds one atomic multiplier per interval and applies it on each read, so a new scale affects
 * only later reads.
 */
#include "nas/proxy/ForwardTiming.h"

#include <atomic>

namespace {
std::atomic<float> g_scale{1.0f};
std::atomic<float> g_headScale{1.0f};
}  // namespace

float ForwardTiming::retrySeconds() { return kRetrySeconds * g_scale.load(); }

float ForwardTiming::headSeconds() { return kHeadSeconds * g_headScale.load(); }

// Zero, negative and NaN scales become 1.
void ForwardTiming::setScaleForTesting(float scale) { g_scale.store(scale > 0.0f ? scale : 1.0f); }

void ForwardTiming::setHeadScaleForTesting(float scale) { g_headScale.store(scale > 0.0f ? scale : 1.0f); }
