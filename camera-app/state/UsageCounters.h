// The data the camera application moved, in whole KB: this session's and
// the total, each split into the mobile network (GSM) and everything else
// (Wi-Fi, or no route at all). The totals live in the defaults under
// kTotalKey and kTotalGsmKey and are written at once on every change.
//
// Invariants: every counter stays within 0..INT32_MAX (an addition that
// would pass it stops there; a stored total that is not an integer in that
// range reads as 0); an amount below 1 KB changes nothing. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Reachability.h"
#include "platform/UserDefaults.h"

class UsageCounters {
 public:
  static constexpr const char* kTotalKey = "totalusagecnt";
  static constexpr const char* kTotalGsmKey = "totalgsmusagecnt";

  // Reads both totals; the session counters start at 0.
  explicit UsageCounters(std::shared_ptr<platform::UserDefaults> defaults);

  // Counts `kilobytes` as the network the device reaches the Internet by
  // now: GSM only over the WWAN route.
  void addUsage(int kilobytes);
  // The same for a route already known (the monitor's answer).
  void addUsage(int kilobytes, platform::Reachability::Status route);
  // Both session counters to 0; the totals stay.
  void resetSessionCounter();
  // Both totals to 0, written to the defaults; the session counters stay.
  void resetTotalCounter();

  int32_t sessionKBytesCounter() const { return session_; }
  int32_t sessionKBytesCounterGSM() const { return sessionGsm_; }
  int32_t totalKBytesCounter() const { return total_; }
  int32_t totalKBytesCounterGSM() const { return totalGsm_; }
  // Both session counters together (also kept within INT32_MAX).
  int32_t sessionKBytesCounterAll() const;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  int32_t session_ = 0;
  int32_t sessionGsm_ = 0;
  int32_t total_ = 0;
  int32_t totalGsm_ = 0;
};
