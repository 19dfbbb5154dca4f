// GlobalEnv::execute against the named peer, a plain mutex + condition
// variable queue drained by one worker thread: post-to-run latency,
// throughput from 1 and 4 posting threads, and the CPU an idle loop uses.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/CoreRegistration.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/TaskExecutor.h"
#include "process_cpu.h"

namespace {

// The peer: the textbook worker queue.
class MutexCvQueue : public TaskExecutor {
 public:
  MutexCvQueue() : worker_([this] { work(); }) {}
  ~MutexCvQueue() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cond_.notify_one();
    worker_.join();
  }
  void execute(Task task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cond_.notify_one();
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cond_.wait(lock, [this] { return done_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Task> tasks_;
  bool done_ = false;
  std::thread worker_;
};

std::shared_ptr<TaskExecutor> makeExecutor(int kind) {
  if (kind == 0) return GlobalEnv::getInstance();
  return std::make_shared<MutexCvQueue>();
}

const char* executorName(int kind) { return kind == 0 ? "GlobalEnv" : "MutexCvQueue"; }

void BM_PostToRunLatency(benchmark::State& state) {
  std::shared_ptr<TaskExecutor> executor = makeExecutor(static_cast<int>(state.range(0)));
  state.SetLabel(executorName(static_cast<int>(state.range(0))));
  std::atomic<bool> ran{false};
  for (auto _ : state) {
    ran.store(false, std::memory_order_relaxed);
    executor->execute([&ran] { ran.store(true, std::memory_order_release); });
    while (!ran.load(std::memory_order_acquire)) {
    }
  }
}
BENCHMARK(BM_PostToRunLatency)->Arg(0)->Arg(1)->UseRealTime();

// Shared by the posting threads of one run; made by thread 0.
std::shared_ptr<TaskExecutor> sharedExecutor;

void BM_Throughput(benchmark::State& state) {
  constexpr int kBatch = 1000;
  if (state.thread_index() == 0) sharedExecutor = makeExecutor(static_cast<int>(state.range(0)));
  state.SetLabel(executorName(static_cast<int>(state.range(0))));
  std::atomic<int> ran{0};
  for (auto _ : state) {
    ran.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kBatch; ++i) {
      sharedExecutor->execute([&ran] { ran.fetch_add(1, std::memory_order_release); });
    }
    while (ran.load(std::memory_order_acquire) < kBatch) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  if (state.thread_index() == 0) sharedExecutor.reset();
}
BENCHMARK(BM_Throughput)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->UseRealTime();

// CPU time the whole process uses over 5 s while the executor has nothing to do.
void BM_IdleCpu(benchmark::State& state) {
  std::shared_ptr<TaskExecutor> executor = makeExecutor(static_cast<int>(state.range(0)));
  state.SetLabel(executorName(static_cast<int>(state.range(0))));
  double used = 0;
  for (auto _ : state) {
    double before = benchsupport::ownCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    used = benchsupport::ownCpuSeconds() - before;
  }
  state.counters["idle_cpu_ms_per_5s"] = used * 1000.0;
}
BENCHMARK(BM_IdleCpu)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  createCoreRuntime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  GlobalEnv::destroy();
  return 0;
}
