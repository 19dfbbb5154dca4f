#include "core/runtime/GlobalEnv.h"

#include <errno.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CoreRegistration.h"
#include "core/lwip/LWIP.h"
#include "core/registry/exception.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "support/loop_fixture.h"
#include "support/proc_counts.h"
#include "core/timer/Timer.h"

namespace {

constexpr auto kWait = std::chrono::seconds(20);

using testsupport::threadCount;

using GlobalEnvTest = LoopTest;

TEST_F(GlobalEnvTest, KeepsEachPostersOrderAndRunsEverythingOnTheLoopThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2500;
  std::thread::id loopThread = onLoop([] { return std::this_thread::get_id(); });
  ASSERT_NE(loopThread, std::this_thread::get_id());

  // Touched only on the loop thread.
  std::vector<std::pair<int, int>> ran;
  int offThread = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        env_->execute([&, t, i] {
          if (std::this_thread::get_id() != loopThread) ++offThread;
          ran.emplace_back(t, i);
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  onLoop([] {});  // every earlier task has run once this one has

  EXPECT_EQ(offThread, 0);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> next(kThreads, 0);
  for (const auto& [t, i] : ran) {
    ASSERT_EQ(i, next[t]) << "thread " << t << " out of order";
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread);
}

TEST_F(GlobalEnvTest, ExecuteReturnsBeforeTheTaskRuns) {
  std::promise<void> released;
  std::shared_future<void> gate = released.get_future().share();
  std::atomic<bool> ran{false};
  std::promise<void> done;
  env_->execute([&, gate] {
    gate.wait();
    ran = true;
    done.set_value();
  });
  EXPECT_FALSE(ran.load());
  released.set_value();
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(ran.load());
}

TEST_F(GlobalEnvTest, TaskPostedFromATaskRunsAfterItReturns) {
  std::vector<std::string> order;  // loop thread only
  onLoop([&] {
    env_->execute([&] { order.push_back("second"); });
    order.push_back("first");
  });
  onLoop([] {});
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST_F(GlobalEnvTest, ThrowingTasksDoNotEndTheLoop) {
  env_->execute([] { throw std::runtime_error("task failure"); });
  env_->execute([] { throw papa::unregistered_creator(); });
  env_->execute([] { throw 7; });
  EXPECT_TRUE(onLoop([] { return true; }));
}

TEST_F(GlobalEnvTest, SelfRepostingTaskDoesNotStarveTimers) {
  std::atomic<bool> timerFired{false};
  std::atomic<long> reposts{0};
  std::function<void()> repost;  // loop thread only once started
  repost = [&] {
    ++reposts;
    if (!timerFired) env_->execute(repost);
  };
  std::shared_ptr<Timer> timer =
      papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  onLoop([&] {
    timer->start([&] { timerFired = true; }, 0.05f, false);
    env_->execute(repost);
  });
  EXPECT_TRUE(eventually([&] { return timerFired.load(); }));
  onLoop([] {});
  EXPECT_GT(reposts.load(), 1);
}

TEST_F(GlobalEnvTest, MakesTheEventBaseAndTlsContext) {
  EXPECT_NE(env_->getEventBase(), nullptr);
  EXPECT_NE(env_->getMainContext(), nullptr);
  // The loop thread makes the context before it runs any task.
  EXPECT_NE(onLoop([&] { return env_->getSSLContext(); }), nullptr);
  EXPECT_TRUE(onLoop([&] { return env_->isLoopThread(); }));
  EXPECT_FALSE(env_->isLoopThread());
}

// A buffer released by the last task before the loop ends still has a
// deferred callback queued, which holds a reference to it: the loop's end
// lets that run, so the buffer is freed and its socket closed.
TEST_F(GlobalEnvTest, BufferReleasedJustBeforeTheEndIsFreed) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  std::shared_ptr<GlobalEnv> env = env_;
  env_->execute([env, fds] {
    // Queued together, so the release and the stop run in one pass.
    env->execute([env, fds] {
      bufferevent* bev = bufferevent_socket_new(env->getEventBase(), fds[0],
                                                BEV_OPT_CLOSE_ON_FREE | BEV_OPT_DEFER_CALLBACKS);
      bufferevent_setcb(bev, [](bufferevent*, void*) {}, nullptr, nullptr, nullptr);
      bufferevent_trigger(bev, EV_READ, BEV_TRIG_IGNORE_WATERMARKS | BEV_TRIG_DEFER_CALLBACKS);
      bufferevent_free(bev);
    });
    GlobalEnv::destroy();
  });
  // The other end sees the close once the buffer is really gone.
  EXPECT_TRUE(eventually([&] {
    char c;
    return read(fds[1], &c, 1) == 0;
  }));
  close(fds[1]);
}

struct SourceProbe {
  GlobalEnv* env;
  std::atomic<int> calls{0};
  std::atomic<bool> onLoopThread{false};
};

bool probeOnce(void* data) {
  auto* probe = static_cast<SourceProbe*>(data);
  probe->onLoopThread = probe->env->isLoopThread();
  ++probe->calls;
  return false;  // one call, then the source ends
}

TEST_F(GlobalEnvTest, RunsTheMainLoopsSourcesOnTheLoopThread) {
  SourceProbe probe;
  probe.env = env_.get();
  GSource* source = g_timeout_source_new(10);
  g_source_set_callback(source, &probeOnce, &probe, nullptr);
  EXPECT_NE(g_source_attach(source, env_->getMainContext()), 0u);
  g_source_unref(source);
  ASSERT_TRUE(eventually([&] { return probe.calls > 0; }));
  EXPECT_TRUE(probe.onLoopThread.load());
  onLoop([] {});  // the source's last release is posted to the loop
  EXPECT_EQ(probe.calls.load(), 1);
}

TEST_F(GlobalEnvTest, WriteToAClosedSocketReportsEpipeInsteadOfEndingTheProcess) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  errno = 0;
  EXPECT_EQ(write(pair[0], "x", 1), -1);  // plain write: no MSG_NOSIGNAL
  EXPECT_EQ(errno, EPIPE);
  close(pair[0]);
}

TEST_F(GlobalEnvTest, TrafficTotalIsTheSumOfEveryCountBeyond32Bits) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 1000; ++i) {
        env_->addBytesSent(3);
        env_->addBytesReceived(4);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(env_->getTrafficTotal(), 4u * 1000u * 7u);
  env_->addBytesSent(3000000000u);
  env_->addBytesReceived(3000000000u);
  EXPECT_EQ(env_->getTrafficTotal(), 28000u + 6000000000u);
}

TEST_F(GlobalEnvTest, DiscovererNamesAreASet) {
  env_->registerLanDeviceDiscoverer("brennock");
  env_->registerLanDeviceDiscoverer("other");
  env_->registerLanDeviceDiscoverer("brennock");
  EXPECT_EQ(env_->getLanDeviceDiscoverers(), (std::set<std::string>{"brennock", "other"}));
}

TEST(GlobalEnvLifecycleTest, CreateTwiceMakesOneObject) {
  ASSERT_EQ(createCoreRuntime(), 1);
  std::shared_ptr<GlobalEnv> first = GlobalEnv::getInstance();
  EXPECT_EQ(createCoreRuntime(), 0);
  EXPECT_EQ(GlobalEnv::getInstance(), first);
  first.reset();
  GlobalEnv::destroy();
}

TEST(GlobalEnvLifecycleTest, GetInstanceWithoutObjectRaisesNotPresent) {
  auto expectNotPresent = [] {
    try {
      GlobalEnv::getInstance();
      ADD_FAILURE() << "getInstance did not throw";
    } catch (const GlobalEnvNotPresentException& e) {
      EXPECT_STREQ(e.what(), "GlobalEnv not present");
    }
  };
  expectNotPresent();
  ASSERT_EQ(createCoreRuntime(), 1);
  EXPECT_NE(GlobalEnv::getInstance(), nullptr);
  GlobalEnv::destroy();
  expectNotPresent();
  GlobalEnv::destroy();  // nothing to destroy: no effect
  expectNotPresent();
}

TEST(GlobalEnvLifecycleTest, AfterDestroyTasksRunOnTheCaller) {
  ASSERT_EQ(createCoreRuntime(), 1);
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  GlobalEnv::destroy();
  std::thread::id ranOn;
  env->execute([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  env->execute([] { throw std::runtime_error("after stop"); });  // does not reach us
}

TEST(GlobalEnvLifecycleTest, DestroyFromATaskEndsTheLoop) {
  ASSERT_EQ(createCoreRuntime(), 1);
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  std::promise<void> done;
  env->execute([&] {
    GlobalEnv::destroy();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  // Stop runs on the loop after this task; then tasks run on their caller.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  bool onCaller = false;
  while (!onCaller && std::chrono::steady_clock::now() < deadline) {
    // A probe that is queued still runs later on the loop thread.
    auto ranOn = std::make_shared<std::atomic<std::thread::id>>();
    env->execute([ranOn] { *ranOn = std::this_thread::get_id(); });
    onCaller = ranOn->load() == std::this_thread::get_id();
    if (!onCaller) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(onCaller);
}

TEST(GlobalEnvLifecycleTest, LastTaskMayCreateTheNextObject) {
  ASSERT_EQ(createCoreRuntime(), 1);
  std::shared_ptr<GlobalEnv> first = GlobalEnv::getInstance();
  std::atomic<int> created{-1};
  // Runs during destroy's wait for the loop thread, once the instance is gone.
  first->execute([&] {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      try {
        GlobalEnv::getInstance();
      } catch (const GlobalEnvNotPresentException&) {
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    created = createCoreRuntime();
  });
  GlobalEnv::destroy();
  EXPECT_EQ(created.load(), 1);
  std::shared_ptr<GlobalEnv> second = GlobalEnv::getInstance();
  EXPECT_NE(second, first);
  second.reset();
  GlobalEnv::destroy();
}

// What the hooks saw, in order, with the thread each ran on. Shared with
// the hooks, so a test that stops early leaves no hook writing to its stack.
struct HookLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> calls;

  std::vector<std::pair<std::string, std::thread::id>> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  int count(const std::string& name) {
    int n = 0;
    for (const auto& call : snapshot()) n += call.first == name;
    return n;
  }
};

std::function<void()> recorder(std::shared_ptr<HookLog> log, const std::string& name) {
  return [log, name] {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->calls.emplace_back(name, std::this_thread::get_id());
  };
}

RuntimeHooks recordingHooks(const std::shared_ptr<HookLog>& log) {
  RuntimeHooks hooks;
  hooks.registration = recorder(log, "registration");
  hooks.start = recorder(log, "start");
  hooks.tick = recorder(log, "tick");
  hooks.stop = recorder(log, "stop");
  return hooks;
}

TEST(GlobalEnvLifecycleTest, RunsTheHooksItIsHandedAtTheirPoints) {
  auto log = std::make_shared<HookLog>();
  const std::thread::id maker = std::this_thread::get_id();
  ASSERT_EQ(GlobalEnv::create(recordingHooks(log)), 1);
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  EXPECT_EQ(env->getLWIP(), nullptr);  // no stack handed, none made

  // A second maker's hooks are dropped while the object exists.
  auto other = std::make_shared<HookLog>();
  EXPECT_EQ(GlobalEnv::create(recordingHooks(other)), 0);
  EXPECT_TRUE(other->snapshot().empty());

  ASSERT_TRUE(testsupport::eventually([&] { return log->count("tick") >= 2; }));
  std::promise<std::thread::id> loopThread;
  env->execute([&] { loopThread.set_value(std::this_thread::get_id()); });
  std::future<std::thread::id> ranOn = loopThread.get_future();
  ASSERT_EQ(ranOn.wait_for(kWait), std::future_status::ready);
  const std::thread::id loop = ranOn.get();
  env.reset();
  GlobalEnv::destroy();  // joins the loop thread: no hook runs after it

  const auto calls = log->snapshot();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], std::make_pair(std::string("registration"), maker));
  EXPECT_EQ(calls[1], std::make_pair(std::string("start"), maker));
  for (size_t i = 2; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i], std::make_pair(std::string("tick"), loop)) << "call " << i;
  }
  EXPECT_EQ(calls.back(), std::make_pair(std::string("stop"), loop));
}

TEST(GlobalEnvLifecycleTest, TheCoreRuntimeCarriesTheProcesssStack) {
  ASSERT_EQ(createCoreRuntime(), 1);
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  EXPECT_NE(env->getLWIP(), nullptr);
  EXPECT_EQ(env->getLWIP(), LWIP::instance());
  env.reset();
  GlobalEnv::destroy();
}

TEST(GlobalEnvLifecycleTest, HundredCreateDestroyCyclesEndClean) {
  auto cycle = [](int n) {
    ASSERT_EQ(createCoreRuntime(), 1) << "cycle " << n;
    std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
    std::shared_ptr<Timer> timer =
        papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
    std::promise<void> fired;
    timer->start([&] { fired.set_value(); }, 0.0f, false);
    ASSERT_EQ(fired.get_future().wait_for(kWait), std::future_status::ready);
    timer.reset();
    env.reset();
    GlobalEnv::destroy();
    EXPECT_THROW(GlobalEnv::getInstance(), GlobalEnvNotPresentException);
  };
  cycle(0);  // lets libraries start their own helper threads first
  int threadsBefore = threadCount();
  for (int n = 1; n <= 100; ++n) cycle(n);
  // destroy joined every loop thread.
  EXPECT_EQ(threadCount(), threadsBefore);
}

}  // namespace

namespace {

TEST(GlobalEnvDeathTest, ExitWaitsForTheLoopThreadsLastTask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        createCoreRuntime();
        GlobalEnv::getInstance()->execute([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          std::fprintf(stderr, "last task done\n");
        });
        std::exit(0);  // no destroy: the exit handler stops and joins the loop
      },
      ::testing::ExitedWithCode(0), "last task done");
}

}  // namespace

namespace {

// The process ends right after a destroy from the loop thread, while that
// thread is still ending: the exit handler must wait for it and join it, and
// the object (with its TLS context) must be freed exactly once. The race is
// narrow, so it is run many times; each run is a fresh child process.
TEST(GlobalEnvDeathTest, ExitRightAfterADestroyFromTheLoopThreadEndsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool callerKeepsReference;
  };
  const Case cases[] = {{"loop thread drops the last reference", false},
                        {"caller drops the last reference at exit", true}};
  for (const Case& c : cases) {
    for (int run = 0; run < 25; ++run) {
      EXPECT_EXIT(
          {
            createCoreRuntime();
            static std::shared_ptr<GlobalEnv> kept;
            std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
            std::promise<void> destroyed;
            env->execute([&] {
              GlobalEnv::destroy();
              destroyed.set_value();
            });
            if (c.callerKeepsReference) kept = env;
            env.reset();
            destroyed.get_future().wait();
            std::fprintf(stderr, "destroyed\n");
            std::exit(0);
          },
          ::testing::ExitedWithCode(0), "destroyed")
          << c.name << ", run " << run;
    }
  }
}

}  // namespace
