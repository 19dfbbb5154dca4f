/*
 * Holds two process-wide factors, 1 by default, as atomics so that threads may read them while a
 * test sets them.
 */
#include "tunnel/TunnelTiming.h"

#include <atomic>

namespace {
std::atomic<float> g_scale{1.0f};
std::atomic<float> g_replyScale{1.0f};
}  // namespace

// Zero, a negative value and NaN all fail the comparison and store 1.
void TunnelTiming::setScaleForTesting(float scale) { g_scale.store(scale > 0.0f ? scale : 1.0f); }

float TunnelTiming::scale() { return g_scale.load(); }

void TunnelTiming::setReplyScaleForTesting(float scale) { g_replyScale.store(scale > 0.0f ? scale : 1.0f); }

float TunnelTiming::replyScale() { return g_replyScale.load(); }
