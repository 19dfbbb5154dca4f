/*
 * Reports readable moments and drains a send queue, both from libevent callbacks that meet in
 * onEvent. A write only appends and arms the write event; sendPending sends later and arms it
 * again while bytes remain. Readable moments and a fatal send error reach the owner the same way,
 * through notifyOwner, so hasFailed tells them apart.
 */
#include "core/io/IoWatcher.h"

#include <errno.h>
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"

IoWatcher::IoWatcher(int fd, Callback callback)
    : fd_(fd), callback_(std::move(callback)) {
  if (fd < 0) throw std::invalid_argument("IoWatcher: negative descriptor");
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  event_base* base = env->getEventBase();
  context_ = g_main_context_ref(env->getMainContext());
  readEvent_ = event_new(base, fd, EV_READ | EV_PERSIST, &IoWatcher::onEvent, this);
  // Without EV_PERSIST the event fires once per event_add; a persistent one would wake the loop
  // without pause while the socket is writable and the queue empty.
  writeEvent_ = event_new(base, fd, EV_WRITE, &IoWatcher::onEvent, this);
  event_add(readEvent_, nullptr);
}

IoWatcher::~IoWatcher() {
  // Off the loop thread event_free waits for a dispatch under way, which
  // finds no owner reference and returns.
  if (readEvent_ != nullptr) event_free(readEvent_);
  if (writeEvent_ != nullptr) event_free(writeEvent_);
  close(fd_);
  g_main_context_unref(context_);
}

void IoWatcher::write(const std::string& bytes) { write(bytes.data(), bytes.size()); }

void IoWatcher::write(const char* bytes, std::size_t length) {
  pending_.append(bytes, length);
  if (!failed_ && pendingBytes() != 0) event_add(writeEvent_, nullptr);
}

void IoWatcher::shutdownWhenSent() {
  shutdownWhenSent_ = true;
  // With an empty queue no write event is due, so the shutdown happens here; otherwise sendPending
  // does it after the last byte.
  if (pendingBytes() == 0) ::shutdown(fd_, SHUT_WR);
}

void IoWatcher::onEvent(int, short what, void* arg) {
  // Empty while the watcher is being destroyed, or before the constructor's
  // caller has wrapped it: a persistent read event comes again.
  std::shared_ptr<IoWatcher> self = static_cast<IoWatcher*>(arg)->weak_from_this().lock();
  if (!self) return;
  if ((what & EV_WRITE) != 0 && self->pendingBytes() != 0 && !self->failed_) self->sendPending();
  if ((what & EV_READ) != 0) self->notifyOwner();
}

void IoWatcher::sendPending() {
  ssize_t sent;
  do {
    sent = send(fd_, pending_.data() + sentOffset_, pendingBytes(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) {
    sentOffset_ += static_cast<std::size_t>(sent);
    if (sentOffset_ == pending_.size()) {
      pending_.clear();
      sentOffset_ = 0;
    } else if (sentOffset_ >= pending_.size() / 2) {
      // With 100 bytes buffered, 40 sent only moves the offset; 20 more make it 60, past half, and
      // the erase leaves 40 bytes at offset 0.
      pending_.erase(0, sentOffset_);
      sentOffset_ = 0;
    }
    if (pendingBytes() != 0) {
      event_add(writeEvent_, nullptr);
    } else if (shutdownWhenSent_) {
      ::shutdown(fd_, SHUT_WR);
    }
    if (sent > 0 && sent_) {
      std::function<void()> sentCallback = sent_;  // the owner may drop us inside
      callGuarded([&sentCallback] { sentCallback(); }, "IoWatcher sent callable");
    }
    return;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    event_add(writeEvent_, nullptr);
    return;
  }
  // Set before the owner is told, so a write from inside the callable queues bytes but arms
  // nothing.
  failed_ = true;
  notifyOwner();
}

void IoWatcher::notifyOwner() {
  if (!callback_) return;
  std::shared_ptr<IoWatcher> self = shared_from_this();
  Callback callback = callback_;  // the owner may replace or drop us inside
  callGuarded([&callback, &self] { callback(self); }, "IoWatcher callable");
}
