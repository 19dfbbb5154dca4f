/*
 * Adds each amount to a session counter and a total, both picked by the route, and copies the
 * changed total to the defaults. Without defaults the counters still work, but start at 0 and are
 * not kept.
 */
#include "camera-app/state/UsageCounters.h"

#include <limits>
#include <utility>

namespace {

constexpr int64_t kMax = std::numeric_limits<int32_t>::max();

// Caps the upper end only; callers pass sums that are not negative.
int32_t saturated(int64_t value) { return static_cast<int32_t>(value > kMax ? kMax : value); }

int32_t storedTotal(const platform::UserDefaults& defaults, const char* key) {
  const auto value = defaults.getInt(key);
  return value && *value >= 0 && *value <= kMax ? static_cast<int32_t>(*value) : 0;
}

}  // namespace

UsageCounters::UsageCounters(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {
  if (!defaults_) return;
  total_ = storedTotal(*defaults_, kTotalKey);
  totalGsm_ = storedTotal(*defaults_, kTotalGsmKey);
}

void UsageCounters::addUsage(int kilobytes) { addUsage(kilobytes, platform::Reachability::status()); }

void UsageCounters::addUsage(int kilobytes, platform::Reachability::Status route) {
  if (kilobytes <= 0) return;
  const bool gsm = route == platform::Reachability::Status::ViaWWAN;
  int32_t& session = gsm ? sessionGsm_ : session_;
  int32_t& total = gsm ? totalGsm_ : total_;
  // Widened before adding, since 2147483647 + 10 would overflow 32 bits; the sum is then cut back
  // to 2147483647.
  session = saturated(int64_t{session} + kilobytes);
  total = saturated(int64_t{total} + kilobytes);
  if (defaults_) defaults_->setInt(gsm ? kTotalGsmKey : kTotalKey, total);
}

void UsageCounters::resetSessionCounter() {
  session_ = 0;
  sessionGsm_ = 0;
}

void UsageCounters::resetTotalCounter() {
  total_ = 0;
  totalGsm_ = 0;
  if (!defaults_) return;
  defaults_->setInt(kTotalKey, 0);
  defaults_->setInt(kTotalGsmKey, 0);
}

// Two counters near the limit can add up past it, so the sum is capped too.
int32_t UsageCounters::sessionKBytesCounterAll() const { return saturated(int64_t{session_} + sessionGsm_); }
