#include "runtime/GlobalEnv.h"

#include <event2/event.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "http/HTTPTransportDirect.h"
#include "net/ConnectionLibeventSecureSocket.h"
#include "net/ConnectionLibeventSocket.h"
#include "runtime/CallGuard.h"
#include "runtime/GlobalEnvNotPresentException.h"
#include "timer/TimerLibevent.h"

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

std::mutex& lifecycleMutex() {  // serialises create and destroy
  static std::mutex m;
  return m;
}

std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<GlobalEnv>& instancePointer() {
  static std::shared_ptr<GlobalEnv> instance;
  return instance;
}

// Loop threads whose object went on the thread itself: they are at their
// last instructions and are joined by the next create and at exit.
std::mutex& endingThreadsMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::thread>& endingThreads() {
  static std::vector<std::thread> threads;
  return threads;
}

void joinEndingThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(endingThreadsMutex());
    threads.swap(endingThreads());
  }
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      std::lock_guard<std::mutex> lock(endingThreadsMutex());
      endingThreads().push_back(std::move(thread));  // cannot join itself
    } else {
      thread.join();
    }
  }
}

void destroyAtExit() {
  GlobalEnv::destroy();
  joinEndingThreads();
}

}  // namespace

GlobalEnv::GlobalEnv() {
  registerTimerLibevent();
  registerConnectionLibeventSocket();
  registerConnectionLibeventSecureSocket();
  registerHTTPTransportDirect();
}

GlobalEnv::~GlobalEnv() {
  joinLoopThread();
  if (wake_ != nullptr) event_free(wake_);
  SSL_CTX* ctx = sslContext_.exchange(nullptr);
  if (ctx != nullptr) SSL_CTX_free(ctx);
  if (mainLoop_ != nullptr) g_main_loop_unref(mainLoop_);
  // The reference a new loop's context keeps for its maker; the base goes
  // with the last one.
  if (context_ != nullptr) g_main_context_unref(context_);
}

int GlobalEnv::create() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex());
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (instancePointer()) return 0;
  }
  joinEndingThreads();
  std::shared_ptr<GlobalEnv> env(new GlobalEnv());
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    instancePointer() = env;
  }
  // Registered after the constructor made the registries it uses and after
  // OpenSSL registered its own clean-up, so the handler runs before both:
  // the loop thread still uses them while it ends.
  static bool atExitRegistered = false;
  if (!atExitRegistered) {
    atExitRegistered = true;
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
  if (env->waitForLoopEnd()) {
    env->joinLoopThread();
  } else {
    std::fprintf(stderr, "GlobalEnv: loop thread still busy after %lld s; left running\n",
                 static_cast<long long>(kLoopEndWait.count()));
    env->loopThread_.detach();
  }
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
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    accepting_ = true;
  }
  std::shared_ptr<GlobalEnv> self = shared_from_this();
  loopThread_ = std::thread([self] { self->run(); });
  return 1;
}

void GlobalEnv::run() {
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
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    loopEnded_ = true;
  }
  endCond_.notify_all();
}

void GlobalEnv::stop() {
  if (stopped_) return;
  stopped_ = true;
  runAllTasks();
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

bool GlobalEnv::waitForLoopEnd() {
  std::unique_lock<std::mutex> lock(endMutex_);
  return endCond_.wait_for(lock, kLoopEndWait, [this] { return loopEnded_; });
}

void GlobalEnv::joinLoopThread() {
  if (!loopThread_.joinable()) return;
  if (loopThread_.get_id() == std::this_thread::get_id()) {
    // The last reference went on the loop thread itself.
    std::lock_guard<std::mutex> lock(endingThreadsMutex());
    endingThreads().push_back(std::move(loopThread_));
  } else {
    loopThread_.join();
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

void GlobalEnv::addBytesSent(std::uint64_t count) {
  std::lock_guard<std::mutex> lock(countersMutex_);
  bytesSent_ += count;
}

void GlobalEnv::addBytesReceived(std::uint64_t count) {
  std::lock_guard<std::mutex> lock(countersMutex_);
  bytesReceived_ += count;
}

std::uint64_t GlobalEnv::getTrafficTotal() const {
  std::lock_guard<std::mutex> lock(countersMutex_);
  return bytesSent_ + bytesReceived_;
}

void GlobalEnv::registerTunnelPort(std::uint16_t port,
                                   std::shared_ptr<TunnelViaICESpecific> tunnel) {
  std::lock_guard<std::mutex> lock(portsMutex_);
  ports_[port] = std::move(tunnel);
}

std::shared_ptr<TunnelViaICESpecific> GlobalEnv::findTunnelByPort(std::uint16_t port) const {
  std::lock_guard<std::mutex> lock(portsMutex_);
  auto it = ports_.find(port);
  return it == ports_.end() ? nullptr : it->second;
}

void GlobalEnv::unregisterTunnel(const std::shared_ptr<TunnelViaICESpecific>& tunnel) {
  std::lock_guard<std::mutex> lock(portsMutex_);
  for (auto it = ports_.begin(); it != ports_.end();) {
    it = it->second == tunnel ? ports_.erase(it) : std::next(it);
  }
}

void GlobalEnv::registerLanDeviceDiscoverer(const std::string& name) {
  std::lock_guard<std::mutex> lock(discoverersMutex_);
  discoverers_.insert(name);
}

std::set<std::string> GlobalEnv::getLanDeviceDiscoverers() const {
  std::lock_guard<std::mutex> lock(discoverersMutex_);
  return discoverers_;
}
