// MainLoop post-to-run latency against the named peer, a plain mutex +
// condition variable queue drained by one thread: 4 threads post tasks that
// record when they were posted, and the draining thread records how long
// each waited. p50 and p99 of that wait are the counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using Task = std::function<void()>;

// The peer: the textbook worker queue.
class MutexCvQueue {
 public:
  void post(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cond_.notify_one();
  }
  // Runs tasks until `done` holds after one.
  void runUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
      cond_.wait(lock, [this] { return !tasks_.empty(); });
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<Task> tasks_;
};

constexpr int kPosters = 4;
constexpr int kPerPoster = 2000;

// Posts from kPosters threads, each pausing a little between posts so the
// draining thread often sleeps (the wake-up is part of the latency), and
// gives the sorted waits in nanoseconds.
template <typename Post, typename Drain>
std::vector<double> measure(Post post, Drain drain) {
  std::vector<double> waits;  // draining thread only
  waits.reserve(kPosters * kPerPoster);
  std::atomic<bool> go{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPerPoster; ++i) {
        const auto posted = Clock::now();
        post([&waits, posted] {
          waits.push_back(std::chrono::duration<double, std::nano>(Clock::now() - posted).count());
        });
        if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  go = true;
  drain([&] { return waits.size() == static_cast<size_t>(kPosters * kPerPoster); });
  for (auto& poster : posters) poster.join();
  std::sort(waits.begin(), waits.end());
  return waits;
}

void report(benchmark::State& state, std::vector<double>& p50s, std::vector<double>& p99s,
            const std::vector<double>& waits) {
  p50s.push_back(waits[waits.size() / 2]);
  p99s.push_back(waits[waits.size() * 99 / 100]);
  std::sort(p50s.begin(), p50s.end());
  std::sort(p99s.begin(), p99s.end());
  state.counters["p50_us"] = p50s[p50s.size() / 2] / 1000.0;
  state.counters["p99_us"] = p99s[p99s.size() / 2] / 1000.0;
}

void BM_MainLoopPostLatency(benchmark::State& state) {
  state.SetLabel("MainLoop");
  std::vector<double> p50s, p99s;
  for (auto _ : state) {
    auto loop = platform::MainLoop::create();
    auto waits = measure([&](Task task) { loop->post(std::move(task)); },
                         [&](const std::function<bool()>& done) { loop->runUntil(done, 600); });
    report(state, p50s, p99s, waits);
  }
}
BENCHMARK(BM_MainLoopPostLatency)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MutexCvQueuePostLatency(benchmark::State& state) {
  state.SetLabel("MutexCvQueue");
  std::vector<double> p50s, p99s;
  for (auto _ : state) {
    MutexCvQueue queue;
    auto waits = measure([&](Task task) { queue.post(std::move(task)); },
                         [&](const std::function<bool()>& done) { queue.runUntil(done); });
    report(state, p50s, p99s, waits);
  }
}
BENCHMARK(BM_MutexCvQueuePostLatency)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
