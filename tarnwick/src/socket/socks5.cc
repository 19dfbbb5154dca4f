/*
 * Wraps a base socket in a SOCKS5 client handshake that is driven by receives. Creation sends the
 * greeting; receives then gather each reply, and step() judges it and sends the next message, with
 * the username and password exchange happening only if the proxy picks it. Once the connect reply
 * has been read to its end, the queued sends are flushed and bytes pass through. A refused or
 * malformed reply frees the base and leaves kError, which both directions check before using the
 * base.
 */
#include "socket/socks5.h"

#include <netinet/in.h>

#include <cstring>
#include <string>

#include "util/debug.h"
#include "socket/pending_sends.h"
#include "socket/layer.h"
#include "tarnwick/util/gmem.h"

namespace {

enum Socks5State { kInit, kAuth, kConnect, kConnected, kError };

// Each length travels in a single byte of the authentication message, so 255 is the most it can
// express.
const size_t kMaxCredential = 255;

struct Socks5Priv {
  Socks5State state;
  TarnSocket* base;
  TarnAddress target;
  std::string username;
  std::string password;
  bool has_credentials;
  // The longest reply gathered is 22 bytes, the connect reply with an IPv6 address, so it fits.
  unsigned char reply[32];  // the reply being gathered
  size_t reply_len;
  PendingSends queue;
};

Socks5Priv* priv_of(TarnSocket* sock) { return static_cast<Socks5Priv*>(sock->priv); }

// The base is nulled as well as freed, since socks5_close will free the pointer again when the
// holder releases the layer.
void fail(Socks5Priv* priv) {
  tarn_debug("Socks5 error");
  priv->state = kError;
  priv->queue.clear();
  tarn_socket_free(priv->base);
  priv->base = nullptr;
}

// Handshake messages bypass socks5_send, which would queue them until the handshake is complete.
void send_bytes(Socks5Priv* priv, const std::string& bytes) {
  tarn_socket_send(priv->base, &priv->target, static_cast<unsigned>(bytes.size()), bytes.data());
}

// Gathers the reply up to `want` bytes; 1 when complete, else the base's
// result (0 or negative).
int gather(Socks5Priv* priv, TarnAddress* from, size_t want) {
  // Here want is the total length, not an increment, and reply_len survives between calls. A short
  // read resumes where it stopped, and a reply that is already long enough returns 1 without
  // reading.
  while (priv->reply_len < want) {
    int n = tarn_socket_recv(priv->base, from, static_cast<unsigned>(want - priv->reply_len),
                             reinterpret_cast<char*>(priv->reply + priv->reply_len));
    if (n <= 0) return n;
    priv->reply_len += static_cast<size_t>(n);
  }
  return 1;
}

bool send_connect_request(Socks5Priv* priv) {
  // The explicit length is needed because the text holds a zero byte, at which a plain C string
  // would end.
  std::string request("\x05\x01\x00", 3);
  const TarnAddress* t = &priv->target;
  if (t->s.addr.sa_family == AF_INET) {
    request.push_back('\x01');
    // Address and port are copied as the sockaddr stores them, already in network byte order. An
    // IPv4 request comes to 3 + 1 + 4 + 2 = 10 bytes, an IPv6 one to 22.
    request.append(reinterpret_cast<const char*>(&t->s.ip4.sin_addr), 4);
    request.append(reinterpret_cast<const char*>(&t->s.ip4.sin_port), 2);
  } else if (t->s.addr.sa_family == AF_INET6) {
    request.push_back('\x04');
    request.append(reinterpret_cast<const char*>(&t->s.ip6.sin6_addr), 16);
    request.append(reinterpret_cast<const char*>(&t->s.ip6.sin6_port), 2);
  } else {
    return false;
  }
  send_bytes(priv, request);
  priv->state = kConnect;
  // The next reply is gathered from the start of the buffer; a stale count would make gather()
  // take the old bytes for the new reply.
  priv->reply_len = 0;
  return true;
}

// One step of the handshake; FALSE on a protocol error.
bool step(Socks5Priv* priv) {
  switch (priv->state) {
    case kInit:
      tarn_debug("Socks5 state Init");
      if (priv->reply[0] != 0x05) return false;
      // The proxy asks for no authentication, so the kAuth state is skipped even when credentials
      // were given.
      if (priv->reply[1] == 0x00) return send_connect_request(priv);
      if (priv->reply[1] == 0x02) {
        // The greeting offered this method only with credentials, so a proxy picking it unasked
        // breaks the protocol.
        if (!priv->has_credentials) return false;
        if (priv->username.size() > kMaxCredential) {
          tarn_debug("Socks5 username length > 255");
          return false;
        }
        if (priv->password.size() > kMaxCredential) {
          tarn_debug("Socks5 password length > 255");
          return false;
        }
        std::string auth(1, '\x01');
        // The size checks above guarantee that the cast to one byte loses nothing.
        auth.push_back(static_cast<char>(priv->username.size()));
        auth += priv->username;
        auth.push_back(static_cast<char>(priv->password.size()));
        auth += priv->password;
        send_bytes(priv, auth);
        priv->state = kAuth;
        priv->reply_len = 0;
        return true;
      }
      return false;
    case kAuth:
      tarn_debug("Socks5 state auth");
      if (priv->reply[0] != 0x01 || priv->reply[1] != 0x00) return false;
      return send_connect_request(priv);
    default:
      return false;
  }
}

int socks5_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  Socks5Priv* priv = priv_of(sock);
  // Runs once or twice: kInit leads either straight to kConnect or through kAuth. Both replies are
  // two bytes long, hence the fixed gather length.
  while (priv->state == kInit || priv->state == kAuth) {
    int r = gather(priv, from, 2);
    if (r <= 0) return r;
    if (!step(priv)) {
      fail(priv);
      return -1;
    }
  }
  if (priv->state == kConnect) {
    tarn_debug("Socks5 state connect");
    // The first four bytes include the address type, which decides how long the rest is. When a
    // later call resumes a partly read reply, this returns at once.
    int r = gather(priv, from, 4);
    if (r <= 0) return r;
    const unsigned char* p = priv->reply;
    if (p[0] != 0x05 || p[1] != 0x00 || p[2] != 0x00 || (p[3] != 0x01 && p[3] != 0x04)) {
      fail(priv);
      return -1;
    }
    // The bound address and port go unused but must be consumed, or they would show up as tunnel
    // data. The total is 4 + 4 + 2 = 10 bytes for IPv4 and 4 + 16 + 2 = 22 for IPv6.
    r = gather(priv, from, p[3] == 0x01 ? 4 + 6 : 4 + 18);
    if (r <= 0) return r;
    priv->state = kConnected;
    pending_sends_flush(&priv->queue, priv->base);
    // The handshake is done but no tunnel data was read, so the caller gets 0 and receives again.
    return 0;
  }
  if (priv->state == kError) return -1;
  int n = tarn_socket_recv(priv->base, from, len, buf);
  // The tunnel's bytes come from the target, not from the proxy.
  if (n > 0 && from != nullptr) *from = priv->target;
  return n;
}

bool socks5_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf) {
  Socks5Priv* priv = priv_of(sock);
  if (priv->state == kError) return false;
  if (priv->state == kConnected) return tarn_socket_send(priv->base, to, len, buf);
  // TRUE here means copied into the queue; the data leaves when the connect reply is complete.
  pending_sends_push(&priv->queue, to, len, buf);
  return true;
}

bool socks5_is_reliable(TarnSocket*) { return true; }

void socks5_close(TarnSocket* sock) {
  Socks5Priv* priv = priv_of(sock);
  tarn_socket_free(priv->base);
  delete priv;
  sock->priv = nullptr;
}

}  // namespace

TarnSocket* tarn_socks5_socket_new(TarnSocket* base, const TarnAddress* target,
                                   const char* username, const char* password) {
  if (base == nullptr || target == nullptr) return nullptr;
  Socks5Priv* priv = new Socks5Priv();
  priv->state = kInit;
  priv->base = base;
  priv->target = *target;
  // Either one is enough; the missing one is sent as an empty string of length 0.
  priv->has_credentials = username != nullptr || password != nullptr;
  if (username != nullptr) priv->username = username;
  if (password != nullptr) priv->password = password;
  static const TarnSocketOps ops = {socks5_recv, socks5_send, socks5_is_reliable, socks5_close};
  TarnSocket* sock = socket_layer_new(base, nullptr, ops, priv);
  if (priv->has_credentials) {
    // Offers two methods, none and username with password; without credentials just the first is
    // offered. The lengths are given because of the zero bytes.
    send_bytes(priv, std::string("\x05\x02\x00\x02", 4));
  } else {
    send_bytes(priv, std::string("\x05\x01\x00", 3));
  }
  return sock;
}
