/*
 * Keeps two independent atomic multipliers that the interval getters read at each call, so a
 * change leaves intervals already computed untouched.
 */
#include "core/timer/LongIntervals.h"

#include <atomic>

namespace {
std::atomic<float> g_scale{1.0f};
std::atomic<float> g_replyScale{1.0f};
}  // namespace

// NaN fails the comparison too and gives 1.
void LongIntervals::setScaleForTesting(float scale) { g_scale.store(scale > 0.0f ? scale : 1.0f); }

float LongIntervals::scale() { return g_scale.load(); }

void LongIntervals::setReplyScaleForTesting(float scale) { g_replyScale.store(scale > 0.0f ? scale : 1.0f); }

float LongIntervals::replyScale() { return g_replyScale.load(); }
