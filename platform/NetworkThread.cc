#include "platform/NetworkThread.h"

#include <event2/event.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/HostConnectionPool.h"
#include "platform/Log.h"

namespace platform {

namespace {
std::mutex g_sharedMutex;
std::shared_ptr<NetworkThread> g_shared;
}  // namespace

std::shared_ptr<NetworkThread> NetworkThread::shared() {
  static std::once_flag stopAtExit;
  std::call_once(stopAtExit, [] {
    // The thread holds TLS sessions, whose per-thread state OpenSSL frees
    // when the thread ends, unless its own exit handler has already run:
    // then that state is lost and the sessions would outlive the library.
    // Handlers run last-registered first, so OpenSSL's goes in before ours.
    OPENSSL_init_crypto(0, nullptr);
    std::atexit(&NetworkThread::stopShared);
  });
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  if (!g_shared) g_shared = std::make_shared<NetworkThread>();
  return g_shared;
}

void NetworkThread::stopShared() {
  std::shared_ptr<NetworkThread> thread;
  {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    thread.swap(g_shared);
  }
  if (thread) thread->stop();
}

NetworkThread::NetworkThread() {
  base_ = event_base_new();
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!base_ || wakeFd_ < 0) {
    Log::write("network thread: cannot make its event base");
    stopping_ = true;
    return;
  }
  // Priorities 0 and 1 for I/O and tasks (libevent gives new events the
  // middle one), 2 for what waits until they are done.
  event_base_priority_init(base_, 3);
  wakeEvent_ = event_new(base_, wakeFd_, EV_READ | EV_PERSIST, &NetworkThread::onWake, this);
  event_add(wakeEvent_, nullptr);
  idle_.trigger = event_new(base_, -1, 0, &NetworkThread::onBatch, &idle_);
  event_priority_set(idle_.trigger, 2);
  soon_.trigger = event_new(base_, -1, 0, &NetworkThread::onBatch, &soon_);
  pool_ = std::make_unique<HostConnectionPool>(base_);
  thread_ = std::thread(&NetworkThread::run, this);
}

NetworkThread::~NetworkThread() {
  stop();
  if (wakeEvent_) event_free(wakeEvent_);
  for (Batch* b : {&idle_, &soon_}) {
    if (b->trigger) event_free(b->trigger);
  }
  if (base_) event_base_free(base_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool NetworkThread::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof one);
  (void)ignored;
  return true;
}

void NetworkThread::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
  if (thread_.joinable() && !isCurrent()) thread_.join();
}

void NetworkThread::run() {
  // A write to a connection the server has closed (a TLS alert after a
  // broken handshake, the rest of a request after a reset) fails with EPIPE
  // here instead of ending the process; the signal is the writer's thread's.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  event_base_loop(base_, 0);
  // Connections close here, on the thread that owns them.
  pool_.reset();
  idle_.tasks.clear();
  soon_.tasks.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.clear();
}

void NetworkThread::whenIdle(Task task) { add(idle_, std::move(task)); }

void NetworkThread::soon(Task task) { add(soon_, std::move(task)); }

void NetworkThread::add(Batch& batch, Task task) {
  if (batch.tasks.empty()) event_active(batch.trigger, EV_TIMEOUT, 0);
  batch.tasks.push_back(std::move(task));
}

void NetworkThread::onBatch(int /*fd*/, short /*what*/, void* arg) {
  std::vector<Task> tasks;
  tasks.swap(static_cast<Batch*>(arg)->tasks);
  for (Task& task : tasks) task();
}

void NetworkThread::onWake(int fd, short /*what*/, void* arg) {
  auto* self = static_cast<NetworkThread*>(arg);
  uint64_t count = 0;
  ssize_t ignored = read(fd, &count, sizeof count);
  (void)ignored;
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->stopping_) {
      event_base_loopbreak(self->base_);
      return;
    }
    batch.swap(self->tasks_);
  }
  for (Task& task : batch) {
    try {
      task();
    } catch (const std::exception& e) {
      Log::write(std::string("network thread: a task threw: ") + e.what());
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->stopping_) {
      event_base_loopbreak(self->base_);
      return;
    }
  }
}

}  // namespace platform
