#pragma once

namespace testsupport {

// Bound for the tests' waits on real threads and real time; the
// waits normally end in milliseconds, the bound only keeps a fault from
// hanging the run.
constexpr double kPatienceSeconds = 30;

// How long a test watches for something that must not happen, where the
// fault would show in a fraction of it.
constexpr double kQuietSeconds = 2;

}  // namespace testsupport
