#pragma once

namespace platform {

// Bound for the platform tests' waits on real threads and real time; the
// waits normally end in milliseconds, the bound only keeps a fault from
// hanging the run.
constexpr double kPatienceSeconds = 30;

}  // namespace platform
