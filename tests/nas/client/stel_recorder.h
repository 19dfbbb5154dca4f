// Records every callback of the plain-function interface in arrival order
// (callbacks are plain function pointers, so the record is process-wide),
// with the thread each ran on, and waits for events without fixed sleeps.
#ifndef TESTS_NAS_CLIENT_STEL_RECORDER_H_
#define TESTS_NAS_CLIENT_STEL_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "nas/client/stel.h"

struct StelEvent {
  std::string kind;  // login, register, add, delete, unshare, ready, state, local
  int status = 0;    // the status, the ready flag or the device state
  std::string text;
  std::thread::id thread;
  // Device-state reports: the record's fields.
  int id = 0;
  int port = 0;
  std::string name;
  std::string deviceClass;
  int isLocal = 0;
};

class StelRecorder {
 public:
  static StelRecorder& instance() {
    static StelRecorder* r = new StelRecorder;
    return *r;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  std::vector<StelEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<StelEvent> of(const std::string& kind) const {
    std::vector<StelEvent> out;
    for (const auto& e : events())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // Waits until pred holds for the events (generous bound).
  bool waitFor(const std::function<bool(const std::vector<StelEvent>&)>& pred,
               std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  bool waitForCount(const std::string& kind, size_t count,
                    std::chrono::seconds timeout = std::chrono::seconds(30)) const {
    return waitFor([&](const std::vector<StelEvent>& all) { return countOf(all, kind) >= count; }, timeout);
  }
  static size_t countOf(const std::vector<StelEvent>& all, const std::string& kind) {
    size_t n = 0;
    for (const auto& e : all) n += e.kind == kind;
    return n;
  }

  static void onLogin(int status, const char* text) { instance().add("login", status, text); }
  static void onRegister(int status, const char* text) { instance().add("register", status, text); }
  static void onAdd(int status) { instance().add("add", status, ""); }
  static void onDelete(int status) { instance().add("delete", status, ""); }
  static void onUnshare(int status) { instance().add("unshare", status, ""); }
  static void onReady(int status) { instance().add("ready", status, ""); }
  static void onLocal() { instance().add("local", 0, ""); }
  static void onState(int state, LanDeviceInfo* device) {
    StelEvent e;
    e.kind = "state";
    e.status = state;
    e.thread = std::this_thread::get_id();
    if (device) {
      e.id = device->id;
      e.port = device->port;
      e.name = device->name ? device->name : "";
      e.deviceClass = device->deviceClass ? device->deviceClass : "";
      e.isLocal = device->isLocal;
    }
    stelFreeLanDevice(device);
    instance().push(e);
  }

 private:
  void add(const char* kind, int status, const char* text) {
    StelEvent e;
    e.kind = kind;
    e.status = status;
    e.text = text ? text : "";
    e.thread = std::this_thread::get_id();
    push(e);
  }
  void push(const StelEvent& e) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<StelEvent> events_;
};

#endif  // TESTS_NAS_CLIENT_STEL_RECORDER_H_
