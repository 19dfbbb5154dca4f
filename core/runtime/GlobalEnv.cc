#include "core/runtime/GlobalEnv.h"

#include <event2/event.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnvNotPresentException.h"

namespace {

// How long destroy waits for the loop thread to finish its last callback.
// A task stuck longer than this leaves its thread running, detached.
constexpr std::chrono::seconds kLoopEndWait(10);

// A deferred bufferevent callback or finalizer holds a reference to its
// bufferevent until it runs, and freeing the base drops it unrun: buffers
// released by the last tasks (a connection closed just before the runtime
// object) would never be freed. A few passes let those run; posted work runs
// on its caller by now.
void runLeftActiveCallbacks(event_base* base) {
  for (int pass = 0;
       pass < 16 && event_base_get_num_events(base, EVENT_BASE_COUNT_ACTIVE) > 0; ++pass) {
    event_base_loop(base, EVLOOP_NONBLOCK);
  }
}

// The statics below are made once and never destroyed: a loop thread that
// is still ending while the process exits may touch them after the other
// statics have gone.
std::mutex& lifecycleMutex() {  // serialises create and destroy
  static std::mutex* m = new std::mutex;
  return *m;
}

std::mutex& instanceMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::shared_ptr<GlobalEnv>& instancePointer() {
  static auto* instance = new std::shared_ptr<GlobalEnv>;
  return *instance;
}

// Every loop thread from its start until it is joined. The thread objects
// live here, not in their runtime object, because that object may end on its
// own loop thread, which cannot join itself.
struct LoopThreads {
  std::mutex mutex;
  std::condition_variable finishedCond;
  std::map<std::thread::id, std::thread> started;
  // Whose function has returned: their runtime object is released, and all
  // that is left is the thread's own exit.
  std::set<std::thread::id> finished;
};

LoopThreads& loopThreads() {
  static auto* threads = new LoopThreads;
  return *threads;
}

template <typename Body>
std::thread::id startLoopThread(Body body) {
  LoopThreads& all = loopThreads();
  // Held while the thread starts, so it is listed before it can finish.
  std::lock_guard<std::mutex> lock(all.mutex);
  std::thread thread([body]() mutable {
    body();
    LoopThreads& list = loopThreads();
    {
      std::lock_guard<std::mutex> ended(list.mutex);
      list.finished.insert(std::this_thread::get_id());
    }
    list.finishedCond.notify_all();
  });
  std::thread::id id = thread.get_id();
  all.started.emplace(id, std::move(thread));
  return id;
}

// Takes out and joins the threads that are finished (all that are listed
// when `id` is empty), except the caller's own. Waits at most `bound` for
// the listed ones to finish; those still running then are left listed.
void joinLoopThreads(std::thread::id id, std::chrono::steady_clock::duration bound) {
  LoopThreads& all = loopThreads();
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::thread> joinable;
  {
    std::unique_lock<std::mutex> lock(all.mutex);
    auto pending = [&] {
      for (const auto& entry : all.started) {
        if (entry.first == self) continue;
        if (id != std::thread::id() && entry.first != id) continue;
        if (all.finished.count(entry.first) == 0) return true;
      }
      return false;
    };
    all.finishedCond.wait_for(lock, bound, [&] { return !pending(); });
    for (auto it = all.started.begin(); it != all.started.end();) {
      bool wanted = it->first != self && (id == std::thread::id() || it->first == id) &&
                    all.finished.count(it->first) != 0;
      if (!wanted) {
        ++it;
        continue;
      }
      all.finished.erase(it->first);
      joinable.push_back(std::move(it->second));
      it = all.started.erase(it);
    }
  }
  for (std::thread& thread : joinable) thread.join();
}

// Runs before the statics of the libraries the loop thread uses (see
// create): the current object is stopped and joined, and so is every loop
// thread still ending after a destroy from its own loop.
void destroyAtExit() {
  GlobalEnv::destroy();
  joinLoopThreads(std::thread::id(), kLoopEndWait);
  LoopThreads& all = loopThreads();
  std::lock_guard<std::mutex> lock(all.mutex);
  for (auto it = all.started.begin(); it != all.started.end();) {
    if (it->first == std::this_thread::get_id()) {  // exit called from a loop task
      ++it;
      continue;
    }
    std::fprintf(stderr, "GlobalEnv: a loop thread is still busy at exit; left running\n");
    it->second.detach();
    it = all.started.erase(it);
  }
}

}  // namespace

GlobalEnv::GlobalEnv(RuntimeHooks hooks) : hooks_(std::move(hooks)) {
  if (hooks_.registration) hooks_.registration();
}

GlobalEnv::~GlobalEnv() {
  if (wake_ != nullptr) event_free(wake_);
  if (stackTimer_ != nullptr) event_free(stackTimer_);
  SSL_CTX* ctx = sslContext_.exchange(nullptr);
  if (ctx != nullptr) SSL_CTX_free(ctx);
  if (mainLoop_ != nullptr) g_main_loop_unref(mainLoop_);
  // The reference a new loop's context keeps for its maker; the base goes
  // with the last one.
  if (context_ != nullptr) g_main_context_unref(context_);
}

int GlobalEnv::create(RuntimeHooks hooks) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex());
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (instancePointer()) return 0;
  }
  // Threads of objects that ended on their own loop thread.
  joinLoopThreads(std::thread::id(), std::chrono::steady_clock::duration::zero());
  std::shared_ptr<GlobalEnv> env(new GlobalEnv(std::move(hooks)));
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    instancePointer() = env;
  }
  // Registered after the registration hook made the registries the loop
  // uses and after OpenSSL registered its own clean-up, so the handler runs
  // before both: the loop thread still uses them while it ends.
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    atExitRegistered = true;
    loopThreads();
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    std::atexit(destroyAtExit);
  }
  return env->start();
}

void GlobalEnv::destroy() {
  std::shared_ptr<GlobalEnv> env;
  {
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex());
    {
      std::lock_guard<std::mutex> lock(instanceMutex());
      env.swap(instancePointer());
    }
    if (!env) return;
    env->execute([env] { env->stop(); });
  }
  // The wait is outside the lifecycle lock: a last task may itself create or
  // destroy a runtime object.
  if (env->isLoopThread()) return;  // the thread ends after this callback
  joinLoopThreads(env->loopThreadId_.load(), kLoopEndWait);
}

std::shared_ptr<GlobalEnv> GlobalEnv::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  if (!instancePointer()) throw GlobalEnvNotPresentException();
  return instancePointer();
}

int GlobalEnv::start() {
  // Writes to closed sockets report EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  mainLoop_ = g_main_loop_new(nullptr);
  context_ = g_main_loop_get_context(mainLoop_);
  base_ = g_main_loop_get_event_base(mainLoop_);
  wake_ = event_new(base_, -1, 0, &GlobalEnv::onWake, this);
  if (hooks_.start) hooks_.start();
  static const timeval kStackTick = {0, 250000};
  stackTimer_ = event_new(base_, -1, EV_PERSIST, &GlobalEnv::onStackTimer, this);
  event_add(stackTimer_, &kStackTick);
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    accepting_ = true;
  }
  std::shared_ptr<GlobalEnv> self = shared_from_this();
  loopThreadId_ = startLoopThread([self]() mutable {
    self->run();
    self.reset();  // may be the last reference: the object ends here
  });
  return 1;
}

void GlobalEnv::run() {
  // Also set by start, which may return after the first task ran here.
  loopThreadId_ = std::this_thread::get_id();
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  if (RAND_poll() == 1) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx != nullptr) {
      SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2);
      defaultTlsSecurityLevel_ = SSL_CTX_get_security_level(ctx);
      int level = tlsSecurityLevel_.load();
      if (level >= 0) SSL_CTX_set_security_level(ctx, level);
    }
    sslContext_ = ctx;
  } else {
    std::fprintf(stderr, "GlobalEnv: OpenSSL could not be seeded; TLS is unavailable\n");
  }
  g_main_loop_run(mainLoop_);
  {
    // However the loop ended: from now on tasks run on their caller, and
    // none already queued is lost.
    std::lock_guard<std::mutex> lock(postMutex_);
    accepting_ = false;
  }
  runAllTasks();
  runLeftActiveCallbacks(base_);
}

void GlobalEnv::stop() {
  if (stopped_) return;
  stopped_ = true;
  runAllTasks();
  if (stackTimer_ != nullptr) {
    event_free(stackTimer_);
    stackTimer_ = nullptr;
  }
  if (hooks_.stop) hooks_.stop();
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    accepting_ = false;
    if (wake_ != nullptr) {
      event_free(wake_);
      wake_ = nullptr;
    }
  }
  runAllTasks();  // those that came in while the first drain ran
  g_main_loop_quit(mainLoop_);
  // Leave now rather than after the quit's grace period: posted work runs on
  // its caller from here on, so nothing is left for the loop to do.
  event_base_loopbreak(base_);
}

void GlobalEnv::execute(Task task) {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    if (accepting_) {
      tasks_.push_back(std::move(task));
      if (!wakePending_) armWakeLocked();
      return;
    }
  }
  callGuarded(task, "posted task");
}

void GlobalEnv::armWakeLocked() {
  static const timeval kNow = {0, 0};
  // A zero timeout rather than event_active: timeouts are looked at after
  // the poll, so sockets get their turn between two passes.
  wakePending_ = true;
  event_add(wake_, &kNow);
}

void GlobalEnv::onWake(int, short, void* arg) { static_cast<GlobalEnv*>(arg)->runTaskPass(); }

void GlobalEnv::onStackTimer(int, short, void* arg) {
  const RuntimeHooks& hooks = static_cast<GlobalEnv*>(arg)->hooks_;
  if (hooks.tick) hooks.tick();
}

void GlobalEnv::runTaskPass() {
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    wakePending_ = false;  // a task queued from now on arms the next pass
    batch.swap(tasks_);
  }
  for (const Task& task : batch) callGuarded(task, "posted task");
}

void GlobalEnv::runAllTasks() {
  for (;;) {
    std::deque<Task> batch;
    {
      std::lock_guard<std::mutex> lock(postMutex_);
      batch.swap(tasks_);
    }
    if (batch.empty()) return;
    for (const Task& task : batch) callGuarded(task, "posted task");
  }
}

bool GlobalEnv::isLoopThread() const { return loopThreadId_.load() == std::this_thread::get_id(); }

event_base* GlobalEnv::getEventBase() const { return base_; }

GMainContext* GlobalEnv::getMainContext() const { return context_; }

SSL_CTX* GlobalEnv::getSSLContext() const { return sslContext_.load(); }

void GlobalEnv::setTlsSecurityLevel(int level) {
  tlsSecurityLevel_ = level;
  std::shared_ptr<GlobalEnv> self = shared_from_this();
  execute([self] {
    SSL_CTX* ctx = self->sslContext_.load();
    if (ctx == nullptr) return;
    int wanted = self->tlsSecurityLevel_.load();
    SSL_CTX_set_security_level(ctx, wanted >= 0 ? wanted : self->defaultTlsSecurityLevel_);
  });
}

void GlobalEnv::addBytesSent(std::uint64_t count) { bytesSent_.fetch_add(count, std::memory_order_relaxed); }

void GlobalEnv::addBytesReceived(std::uint64_t count) {
  bytesReceived_.fetch_add(count, std::memory_order_relaxed);
}

std::uint64_t GlobalEnv::getTrafficTotal() const {
  return bytesSent_.load(std::memory_order_relaxed) + bytesReceived_.load(std::memory_order_relaxed);
}

void GlobalEnv::registerLanDeviceDiscoverer(const std::string& name) {
  std::lock_guard<std::mutex> lock(discoverersMutex_);
  discoverers_.insert(name);
}

std::set<std::string> GlobalEnv::getLanDeviceDiscoverers() const {
  std::lock_guard<std::mutex> lock(discoverersMutex_);
  return discoverers_;
}

std::string GlobalEnv::getSetting(const std::string& key) const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  auto it = settings_.find(key);
  return it == settings_.end() ? std::string() : it->second;
}

void GlobalEnv::setSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  settings_[key] = value;
}

void GlobalEnv::setDefaultSetting(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  std::string& stored = settings_[key];
  if (stored.empty()) stored = value;
}
