#include "tarnwick/mainloop/gmaincontext.h"

#include <arpa/inet.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mainloop/gmain_internal.h"
#include "tarnwick/util/gmem.h"

namespace mainloop_internal {
namespace {

const int kPriorities = 5;
const int kMaxNameServers = 16;
const char kResolvConf[] = "/etc/resolv.conf";

// libevent must lock its bases before the first one is made, so that events
// can be added and freed from any thread; its allocations go through the
// utility layer, which must be set before libevent allocates anything.
void libevent_setup_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    event_set_mem_functions(g_malloc, g_realloc, g_free);
    evthread_use_pthreads();
  });
}

void run_record(const PipeRecord& record) {
  // Posted work is ours or a destroy notification: nothing may end the loop.
  try {
    record.function(record.argument);
  } catch (...) {
  }
}

// Appends every record in the pipe to out. Records are written whole in one
// write of at most PIPE_BUF bytes, which the pipe keeps whole, and read in
// multiples of a record. Caller holds post_mutex.
void read_pipe(GMainContext* context, std::vector<PipeRecord>* out) {
  PipeRecord buffer[256];
  for (;;) {
    ssize_t n = read(context->pipe_read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    out->insert(out->end(), buffer, buffer + static_cast<size_t>(n) / sizeof(PipeRecord));
  }
}

void drain_ready(evutil_socket_t, short, void* context) {
  context_drain(static_cast<GMainContext*>(context), nullptr);
}

// Name servers of the system's resolver configuration: IPv4 only, at most 16.
std::vector<std::string> system_name_servers() {
  std::vector<std::string> servers;
  std::ifstream conf(kResolvConf);
  std::string line;
  while (std::getline(conf, line) && servers.size() < kMaxNameServers) {
    std::istringstream words(line);
    std::string keyword, address;
    words >> keyword >> address;
    in_addr parsed;
    if (keyword == "nameserver" && inet_pton(AF_INET, address.c_str(), &parsed) == 1) {
      servers.push_back(address);
    }
  }
  return servers;
}

void context_free(GMainContext* context) {
  // Records hold references to sources, which hold this context: none can
  // be left, but run any that is rather than lose it.
  std::vector<PipeRecord> rest;
  {
    std::lock_guard<std::mutex> lock(context->post_mutex);
    read_pipe(context, &rest);
    rest.insert(rest.end(), context->overflow.begin(), context->overflow.end());
    context->overflow.clear();
  }
  for (const PipeRecord& record : rest) run_record(record);

  if (context->pipe_event) event_free(context->pipe_event);
  if (context->dns) evdns_base_free(context->dns, 0);
  if (context->base) event_base_free(context->base);
  close(context->pipe_read);
  close(context->pipe_write);
  g_slist_free(context->sources);
  delete context;
}

}  // namespace

GMainContext* context_new() {
  GMainContext* context = new GMainContext;
  int fds[2];
  // Both ends non-blocking: a full pipe must never block a poster.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    std::fprintf(stderr, "main context: cannot create its pipe: %s\n", std::strerror(errno));
    std::abort();
  }
  context->pipe_read = fds[0];
  context->pipe_write = fds[1];
  return context;
}

struct event_base* context_base_locked(GMainContext* context) {
  if (context->base) return context->base;
  libevent_setup_once();
  // No precise-timer flag: with it every loop pass re-arms a kernel timer.
  // Timers run on the coarse monotonic clock and are armed late by its
  // resolution (see gsource.cc), so none fires early.
  struct event_base* base = event_base_new();
  if (!base) return nullptr;
  // Every event made on the base gets the middle priority.
  event_base_priority_init(base, kPriorities);
  context->pipe_event = event_new(base, context->pipe_read, EV_READ | EV_PERSIST, drain_ready, context);
  event_add(context->pipe_event, nullptr);
  context->dns = evdns_base_new(base, 0);
  if (context->dns) {
    for (const std::string& server : system_name_servers()) {
      evdns_base_nameserver_ip_add(context->dns, server.c_str());
    }
  }
  context->base = base;
  return base;
}

void context_post(GMainContext* context, void (*function)(void*), void* argument) {
  PipeRecord record{function, argument};
  {
    std::lock_guard<std::mutex> lock(context->post_mutex);
    if (context->draining_loops > 0) {
      if (context->overflow.empty()) {
        ssize_t n;
        do {
          n = write(context->pipe_write, &record, sizeof record);
        } while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof record)) return;
      }
      // The pipe is full (it is readable, so the loop will drain): queue
      // behind it in order.
      context->overflow.push_back(record);
      return;
    }
  }
  run_record(record);
}

void context_add_draining_loop(GMainContext* context, bool* counted) {
  std::lock_guard<std::mutex> lock(context->post_mutex);
  if (*counted) return;
  *counted = true;
  ++context->draining_loops;
}

void context_drain(GMainContext* context, bool* counted) {
  for (;;) {
    std::vector<PipeRecord> batch;
    bool uncounted = false;
    {
      std::lock_guard<std::mutex> lock(context->post_mutex);
      if (counted && !*counted) return;
      read_pipe(context, &batch);
      batch.insert(batch.end(), context->overflow.begin(), context->overflow.end());
      context->overflow.clear();
      if (counted && batch.empty()) {
        *counted = false;
        --context->draining_loops;
        uncounted = true;
      }
    }
    for (const PipeRecord& record : batch) run_record(record);
    if (!counted || uncounted) return;
  }
}

}  // namespace mainloop_internal

using mainloop_internal::context_free;

GMainContext* g_main_context_ref(GMainContext* context) {
  if (context) context->ref_count.fetch_add(1, std::memory_order_relaxed);
  return context;
}

void g_main_context_unref(GMainContext* context) {
  if (!context) return;
  if (context->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) context_free(context);
}

GMainContext* g_main_context_default() {
  static GMainContext* context = mainloop_internal::context_new();
  return context;
}
