/*
 * Runs one non-blocking TCP connection behind the TarnSocket function pointers. tcp_send writes
 * straight to the descriptor while the queue is empty; what the kernel will not take is copied
 * into the queue, and a write watch calls socket_send_more until drain_queue has emptied it. Reads
 * do not touch the queue: tcp_recv hands over the bytes that have arrived, with no message
 * boundaries. Both directions share the error flag in TcpPriv, and once it is set sends and
 * receives fail at once.
 */
#include "socket/tcp_bsd.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "socket/agent_lock.h"
#include "tarnwick/mainloop/giochannel.h"
#include "tarnwick/mainloop/gsource.h"
#include "socket/bsd_common.h"
#include "tarnwick/util/gmem.h"
#include "util/gqueue.h"

namespace {

struct TcpPriv {
  GMainContext* context;
  TarnAddress remote;
  // Unsent data in stream order. The rest of a partly sent entry belongs at the head, because its
  // first bytes are already on the wire.
  GQueue send_queue;
  bool error;
  GIOChannel* io_channel;
  GSource* io_source;
};

struct QueuedSend {
  char* buf;
  unsigned int length;
  bool can_drop;
};

TcpPriv* priv_of(TarnSocket* sock) { return static_cast<TcpPriv*>(sock->priv); }

void free_entry(QueuedSend* entry) {
  g_free(entry->buf);
  g_free(entry);
}

QueuedSend* new_entry(const char* buf, unsigned int len, bool can_drop) {
  QueuedSend* entry = static_cast<QueuedSend*>(g_malloc0(sizeof(QueuedSend)));
  entry->buf = static_cast<char*>(g_memdup(buf, len));
  entry->length = len;
  entry->can_drop = can_drop;
  return entry;
}

// The channel and the source live and die together: add_to_queue creates both when io_channel is
// null, so leaving one set here would keep a later queued send from getting a watch.
void stop_write_watch(TcpPriv* priv) {
  if (priv->io_source != nullptr) {
    g_source_destroy(priv->io_source);
    g_source_unref(priv->io_source);
    priv->io_source = nullptr;
  }
  if (priv->io_channel != nullptr) {
    g_io_channel_unref(priv->io_channel);
    priv->io_channel = nullptr;
  }
}

// Reads errno, so it must run right after the failed call. An interrupted call counts as one to
// try again later.
bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Drains the queue from its head; TRUE while entries remain.
bool drain_queue(TarnSocket* sock) {
  TcpPriv* priv = priv_of(sock);
  while (!g_queue_is_empty(&priv->send_queue)) {
    QueuedSend* entry = static_cast<QueuedSend*>(g_queue_pop_head(&priv->send_queue));
    ssize_t n = send(sock->fileno, entry->buf, entry->length, MSG_NOSIGNAL);
    if (n < 0) {
      if (would_block()) {
        // The blocked entry returns to the head to keep the stream in order, and drop_one can no
        // longer pick it.
        entry->can_drop = false;
        g_queue_push_head(&priv->send_queue, entry);
        return true;
      }
      // A hard write error fails the connection: the rest of the stream
      // could only arrive corrupted.
      free_entry(entry);
      priv->error = true;
      while (!g_queue_is_empty(&priv->send_queue))
        free_entry(static_cast<QueuedSend*>(g_queue_pop_head(&priv->send_queue)));
      return false;
    }
    if (static_cast<unsigned>(n) < entry->length) {
      // With 100 bytes queued and 60 taken, the last 40 go back to the head as an entry that may
      // not be dropped; losing them would cut a message in the middle of the stream.
      QueuedSend* rest = new_entry(entry->buf + n, entry->length - static_cast<unsigned>(n), false);
      free_entry(entry);
      g_queue_push_head(&priv->send_queue, rest);
      return true;
    }
    free_entry(entry);
  }
  return false;
}

bool socket_send_more(GIOChannel*, GIOCondition, void* data) {
  TarnSocket* sock = static_cast<TarnSocket*>(data);
  if (!agent_lock_for_source("tcp-bsd.c:socket_send_more")) return false;
  bool more = drain_queue(sock);
  // False means the queue is empty or the connection failed. The watch must go in both cases,
  // since a writable socket would keep firing it.
  if (!more) stop_write_watch(priv_of(sock));
  agent_unlock();
  return more;
}

void add_to_queue(TarnSocket* sock, const char* buf, unsigned int len, bool head, bool can_drop) {
  TcpPriv* priv = priv_of(sock);
  QueuedSend* entry = new_entry(buf, len, can_drop);
  if (head) {
    g_queue_push_head(&priv->send_queue, entry);
  } else {
    g_queue_push_tail(&priv->send_queue, entry);
  }
  if (priv->io_channel == nullptr) {
    priv->io_channel = g_io_channel_unix_new(sock->fileno);
    priv->io_source = g_io_create_watch(priv->io_channel, G_IO_OUT);
    g_source_set_callback(priv->io_source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(socket_send_more)), sock,
                          nullptr);
    g_source_attach(priv->io_source, priv->context);
  }
}

// Drops the oldest droppable entry.
void drop_one(TcpPriv* priv) {
  for (GList* node = g_queue_peek_head_link(&priv->send_queue); node != nullptr;
       node = node->next) {
    QueuedSend* entry = static_cast<QueuedSend*>(node->data);
    if (entry->can_drop) {
      g_queue_delete_link(&priv->send_queue, node);
      free_entry(entry);
      return;
    }
  }
}

int tcp_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  TcpPriv* priv = priv_of(sock);
  if (priv->error) return -1;
  ssize_t n = recv(sock->fileno, buf, len, 0);
  // Zero bytes means the peer closed its side; setting the flag makes later sends fail too.
  if (n == 0) {
    priv->error = true;
    return -1;
  }
  // 0 tells the caller that nothing is ready yet, -1 that the read failed.
  if (n < 0) return would_block() ? 0 : -1;
  if (from != nullptr) *from = priv->remote;
  return static_cast<int>(n);
}

bool tcp_send(TarnSocket* sock, const TarnAddress*, unsigned int len, const char* buf) {
  TcpPriv* priv = priv_of(sock);
  if (priv->error) return false;
  if (!g_queue_is_empty(&priv->send_queue)) {
    // With 20 entries waiting, one goes and the new one brings the count back to 20. If none may
    // be dropped, the queue grows to 21.
    if (g_queue_get_length(&priv->send_queue) >= TARN_TCP_MAX_QUEUED) drop_one(priv);
    add_to_queue(sock, buf, len, false, true);
    return true;
  }
  ssize_t n = send(sock->fileno, buf, len, MSG_NOSIGNAL);
  if (n < 0) {
    if (!would_block()) {
      priv->error = true;
      return false;
    }
    add_to_queue(sock, buf, len, false, true);
    return true;
  }
  // The queue is empty on this path, so putting the remainder at the head cannot overtake older
  // data.
  if (static_cast<unsigned>(n) < len) {
    add_to_queue(sock, buf + n, len - static_cast<unsigned>(n), true, false);
  }
  return true;
}

bool tcp_is_reliable(TarnSocket*) { return true; }

// Entries still waiting are discarded, not flushed.
void tcp_close(TarnSocket* sock) {
  TcpPriv* priv = priv_of(sock);
  if (sock->fileno >= 0) close(sock->fileno);
  sock->fileno = -1;
  stop_write_watch(priv);
  while (!g_queue_is_empty(&priv->send_queue))
    free_entry(static_cast<QueuedSend*>(g_queue_pop_head(&priv->send_queue)));
  if (priv->context != nullptr) g_main_context_unref(priv->context);
  g_free(priv);
  sock->priv = nullptr;
}

}  // namespace

TarnSocket* tarn_tcp_bsd_socket_new(GMainContext* context, const TarnAddress* remote) {
  if (remote == nullptr) return nullptr;
  TarnAddress target;
  if (!bsd_socket_local_address(remote, &target)) return nullptr;
  int fd = bsd_socket_open(target.s.addr.sa_family, SOCK_STREAM);
  if (fd < 0) return nullptr;
  int one = 1;
  // Turns off Nagle's algorithm, so small packets do not wait for earlier ones to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  TarnAddress local;
  tarn_address_init(&local);
  // EINPROGRESS is the normal answer of a non-blocking connect and counts as success; the
  // connection completes later while the socket is already in use.
  if ((connect(fd, &target.s.addr, tarn_address_sockaddr_len(&target)) != 0 &&
       errno != EINPROGRESS) ||
      !bsd_socket_read_name(fd, &local)) {
    close(fd);
    return nullptr;
  }
  TarnSocket* sock = bsd_socket_record(fd, &local);
  // Zeroed memory stands for an empty queue, no watch and no error.
  TcpPriv* priv = static_cast<TcpPriv*>(g_malloc0(sizeof(TcpPriv)));
  priv->context = context != nullptr ? g_main_context_ref(context) : nullptr;
  priv->remote = target;
  sock->recv = tcp_recv;
  sock->send = tcp_send;
  sock->is_reliable = tcp_is_reliable;
  sock->close = tcp_close;
  sock->priv = priv;
  return sock;
}

unsigned int tarn_tcp_bsd_socket_queued(TarnSocket* sock) {
  return g_queue_get_length(&priv_of(sock)->send_queue);
}
