// The main of the benchmarks whose peers are reached through the platform's
// network thread: the shared thread is stopped before static destruction,
// which would otherwise tear its event base down under it.
#include <benchmark/benchmark.h>

#include "platform/NetworkThread.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  platform::NetworkThread::stopShared();
  return 0;
}
