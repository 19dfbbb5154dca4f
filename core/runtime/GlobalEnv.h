// The process-wide runtime object of the core. It owns the event-loop
// thread and the main loop whose libevent base carries every socket, timer
// and TLS connection, the TLS client context, the traffic counters and the
// names of the LAN discoverers.
// The embedded stack and what ends with the loop belong to layers above it:
// it runs their hooks (RuntimeHooks), which whoever makes it hands to
// create (the core's own maker is createCoreRuntime, CoreRegistration.h).
// Any thread hands it work with execute; the work runs on the loop thread.
//
// Invariants:
// - At most one instance is reachable through getInstance; the pointer is
//   guarded, so any thread may ask for it.
// - While the loop runs, execute queues the task and wakes the loop; each
//   pass of the queue runs the tasks present when it starts, in posting
//   order, and leaves later ones to the next pass so sockets and timers get
//   their turn. Before start and after stop a task runs on its caller.
// - No exception of a task leaves execute or ends the loop thread.
// - Lifecycle of the loop thread: its thread object belongs to a
//   process-wide list, never to the runtime object, because the object may
//   end on its own loop thread (destroy from a task, or the loop thread
//   holding the last reference), which cannot join itself. The thread holds
//   the object until its loop has ended, then releases it (so the object and
//   its TLS context, loop and base are freed exactly once, on whichever
//   thread drops the last reference) and marks itself finished.
//   destroy called off the loop thread waits (bounded) until its loop thread
//   is finished and joins it. destroy called on the loop thread returns at
//   once; that thread is joined by the next create, by a later destroy, or
//   at process exit, where a handler (registered before the statics it
//   touches, and run before OpenSSL's clean-up) destroys a remaining
//   instance and waits (bounded) for every listed loop thread to finish and
//   joins it. So no loop thread outlives exit and no joinable std::thread is
//   ever destroyed. The statics a loop thread touches while it ends are
//   never destroyed.
// - The event base stays valid as long as any shared pointer to the object
//   exists (timers and watchers hold one), even after stop.
// - The settings store starts empty with each object and ends with it; any
//   thread may read and write it.
#ifndef CORE_RUNTIME_GLOBALENV_H_
#define CORE_RUNTIME_GLOBALENV_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tarnwick/mainloop/gmain.h"
#include "core/runtime/RuntimeHooks.h"
#include "core/runtime/TaskExecutor.h"

class LWIP;
struct event;
struct event_base;
typedef struct ssl_ctx_st SSL_CTX;

class GlobalEnv : public TaskExecutor, public std::enable_shared_from_this<GlobalEnv> {
 public:
  // Makes, stores and starts the instance, which runs `hooks`, when none
  // exists: 1. Otherwise nothing (the hooks are dropped): 0.
  static int create(RuntimeHooks hooks);
  // Takes the instance away (getInstance throws from now on) and posts stop
  // to its loop. Off the loop thread it then waits for the loop thread to end.
  static void destroy();
  // Throws GlobalEnvNotPresentException when there is no instance.
  static std::shared_ptr<GlobalEnv> getInstance();

  ~GlobalEnv() override;
  GlobalEnv(const GlobalEnv&) = delete;
  GlobalEnv& operator=(const GlobalEnv&) = delete;

  void execute(Task task) override;

  event_base* getEventBase() const;
  // The main loop's context, for the ICE agent and its watches.
  GMainContext* getMainContext() const;
  // Null until the loop thread has made it, and when OpenSSL could not be
  // seeded (TLS then fails; everything else works).
  SSL_CTX* getSSLContext() const;
  // OpenSSL security level of the TLS client context (0 admits the old
  // protocols and weak keys some gateways still use); negative keeps
  // OpenSSL's default. Applied on the loop thread, so it holds for every
  // handshake started after tasks posted before this call.
  void setTlsSecurityLevel(int level);
  // True on the thread that runs this object's loop.
  bool isLoopThread() const;
  // The embedded TCP/IP stack, initialised by start and driven every 0.25 s
  // on the loop thread until stop, which aborts its connections.
  std::shared_ptr<LWIP> getLWIP() const { return hooks_.stack; }

  void addBytesSent(std::uint64_t count);
  void addBytesReceived(std::uint64_t count);
  std::uint64_t getTrafficTotal() const;

  void registerLanDeviceDiscoverer(const std::string& name);
  std::set<std::string> getLanDeviceDiscoverers() const;

  // Text switches the camera client and its decoders pass to one another.
  // An absent key reads as "".
  std::string getSetting(const std::string& key) const;
  void setSetting(const std::string& key, const std::string& value);
  // Stores value only while the key reads "" (absent or set to "").
  void setDefaultSetting(const std::string& key, const std::string& value);

 private:
  explicit GlobalEnv(RuntimeHooks hooks);

  int start();
  void run();
  void stop();
  void runTaskPass();
  void runAllTasks();
  void armWakeLocked();

  static void onWake(int fd, short what, void* arg);
  static void onStackTimer(int fd, short what, void* arg);

  GMainLoop* mainLoop_ = nullptr;
  GMainContext* context_ = nullptr;
  event_base* base_ = nullptr;
  std::atomic<std::thread::id> loopThreadId_{};

  // Guards the queue with accepting_, wakePending_ and wake_, so no task
  // slips in after stop has drained the queue. A pass takes the whole queue
  // at once.
  std::mutex postMutex_;
  std::deque<Task> tasks_;
  bool accepting_ = false;
  bool wakePending_ = false;
  event* wake_ = nullptr;
  bool stopped_ = false;  // loop thread only

  const RuntimeHooks hooks_;
  event* stackTimer_ = nullptr;  // made by start, freed by stop

  std::atomic<SSL_CTX*> sslContext_{nullptr};
  std::atomic<int> tlsSecurityLevel_{-1};
  int defaultTlsSecurityLevel_ = 0;  // loop thread: OpenSSL's, read when the context is made

  // Added to for every datagram: no lock on that path.
  std::atomic<std::uint64_t> bytesSent_{0};
  std::atomic<std::uint64_t> bytesReceived_{0};

  mutable std::mutex discoverersMutex_;
  std::set<std::string> discoverers_;

  mutable std::mutex settingsMutex_;
  std::map<std::string, std::string> settings_;
};

#endif  // CORE_RUNTIME_GLOBALENV_H_
