/*
 * Wraps a base socket in an HTTP CONNECT handshake that is driven by receives. Creation sends the
 * request; later receives walk the answer through status line, headers and an optional body until
 * the state is connected. Sends made meanwhile are queued, and the receive that completes the
 * handshake flushes them before it reads tunnel bytes, so the owner has to keep receiving for them
 * to leave. A protocol error frees the base and sets kError, which receive and send check before
 * they touch the base.
 */
#include "socket/http.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "util/debug.h"
#include "socket/pending_sends.h"
#include "tarnwick/util/gbase64.h"
#include "socket/layer.h"
#include "tarnwick/util/gmem.h"

namespace {

enum HttpState { kStatusLine, kHeaders, kBody, kConnected, kError };

struct HttpPriv {
  HttpState state;
  // Owned by the layer; null once fail() has run.
  TarnSocket* base;
  TarnAddress target;
  std::string line;          // the answer line being read
  size_t header_bytes;       // answer header bytes read so far
  // Set from the header, then counted down in kBody as the bytes still to skip.
  unsigned long long content_length;
  PendingSends queue;
};

HttpPriv* priv_of(TarnSocket* sock) { return static_cast<HttpPriv*>(sock->priv); }

// The layer's record stays with its holder, so only the base and the queue are dropped here.
// Nulling the base keeps http_close from freeing it a second time.
void fail(HttpPriv* priv) {
  tarn_debug("http error");
  priv->state = kError;
  priv->queue.clear();
  tarn_socket_free(priv->base);
  priv->base = nullptr;
}

// "HTTP/1.0 2xx" or "HTTP/1.1 2xx", leading and inner spaces allowed.
bool status_ok(const std::string& line) {
  size_t pos = line.find_first_not_of(' ');
  if (pos == std::string::npos || line.compare(pos, 7, "HTTP/1.") != 0) return false;
  pos += 7;
  if (pos >= line.size() || (line[pos] != '0' && line[pos] != '1')) return false;
  pos++;
  if (pos >= line.size() || line[pos] != ' ') return false;
  while (pos < line.size() && line[pos] == ' ') pos++;
  if (pos + 3 > line.size() || line[pos] != '2') return false;
  for (size_t i = pos; i < pos + 3; i++)
    if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
  // The three digits must end the line or be followed by a space: "HTTP/1.1 200 OK" and "HTTP/1.1
  // 200" pass, "HTTP/1.1 2000" does not.
  return pos + 3 == line.size() || line[pos + 3] == ' ';
}

// Reads the value of a "Content-Length:" line; FALSE when it is no number.
bool parse_content_length(const std::string& line, unsigned long long* out) {
  size_t pos = strlen("Content-Length:");
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) pos++;
  // A header with nothing but blanks after the colon counts as malformed, not as zero.
  if (pos >= line.size()) return false;
  unsigned long long value = 0;
  // Reading stops at the first blank after the digits, so "12 x" gives 12 while "12x" fails.
  for (; pos < line.size() && line[pos] != ' ' && line[pos] != '\t'; pos++) {
    if (!isdigit(static_cast<unsigned char>(line[pos]))) return false;
    // Tested before the multiplication: value is at most 2^40 when it is scaled by ten, far from
    // overflowing 64 bits.
    if (value > (1ull << 40)) return false;
    value = value * 10 + static_cast<unsigned>(line[pos] - '0');
  }
  *out = value;
  return true;
}

// Handles one complete answer line; FALSE on a protocol error.
bool handle_line(HttpPriv* priv) {
  tarn_debug("Receiving from HTTP proxy (state %d) : %d \n'%s'", priv->state,
             static_cast<int>(priv->line.size()), priv->line.c_str());
  if (priv->state == kStatusLine) {
    if (!status_ok(priv->line)) return false;
    priv->state = kHeaders;
  } else if (priv->line.empty()) {
    // The empty line ends the header. With no announced body, or one of length 0, the tunnel
    // starts at the next byte; otherwise the body has to be skipped first.
    priv->state = priv->content_length > 0 ? kBody : kConnected;
  } else if (strncasecmp(priv->line.c_str(), "Content-Length:", 15) == 0) {
    // Should the header come twice, the later value replaces the earlier one.
    if (!parse_content_length(priv->line, &priv->content_length)) return false;
  }
  // The next line is gathered from empty; without this it would be appended to the one just
  // handled.
  priv->line.clear();
  return true;
}

// Progress lives in the private record, not on the stack, so a base result of 0 or less can be
// returned in the middle of a line and the next call resumes there.
int http_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  HttpPriv* priv = priv_of(sock);
  if (priv->state == kError) return -1;
  // The answer is read a byte at a time so that the tunnel's first bytes
  // stay in the connection for the caller.
  while (priv->state == kStatusLine || priv->state == kHeaders) {
    char c;
    int n = tarn_socket_recv(priv->base, from, 1, &c);
    if (n <= 0) return n;
    // The count covers the status line and the line ends too, and runs across calls: byte 8192 is
    // still accepted, byte 8193 fails the layer.
    if (++priv->header_bytes > TARN_HTTP_MAX_HEADER) {
      fail(priv);
      return -1;
    }
    // Only CR followed by LF ends a line; a lone LF is kept as part of the text. The CR is
    // removed, so the blank line reaches handle_line as an empty string.
    if (c == '\n' && !priv->line.empty() && priv->line.back() == '\r') {
      priv->line.pop_back();
      if (!handle_line(priv)) {
        fail(priv);
        return -1;
      }
    } else {
      priv->line.push_back(c);
    }
  }
  while (priv->state == kBody) {
    char skip[512];
    // Asking for no more than the rest of the body keeps tunnel bytes in the base. A body of 1300
    // bytes takes requests of 512, 512 and 276 if the base fills each one.
    unsigned int want = static_cast<unsigned>(
        priv->content_length < sizeof(skip) ? priv->content_length : sizeof(skip));
    int n = tarn_socket_recv(priv->base, from, want, skip);
    if (n <= 0) return n;
    priv->content_length -= static_cast<unsigned>(n);
    if (priv->content_length == 0) priv->state = kConnected;
  }
  // Reached in the same call that completes the handshake, so the held-back sends go out before
  // any later direct send can overtake them.
  if (!priv->queue.empty()) pending_sends_flush(&priv->queue, priv->base);
  int n = tarn_socket_recv(priv->base, from, len, buf);
  // The tunnel's bytes come from the target, not from the proxy.
  if (n > 0 && from != nullptr) *from = priv->target;
  return n;
}

bool http_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf) {
  HttpPriv* priv = priv_of(sock);
  if (priv->state == kError) return false;
  if (priv->state == kConnected) return tarn_socket_send(priv->base, to, len, buf);
  // TRUE here means the data was copied into the queue, not that it has been sent.
  pending_sends_push(&priv->queue, to, len, buf);
  return true;
}

bool http_is_reliable(TarnSocket*) { return true; }

void http_close(TarnSocket* sock) {
  HttpPriv* priv = priv_of(sock);
  // After fail() the base is null, which tarn_socket_free ignores.
  tarn_socket_free(priv->base);
  // The private record came from new and holds C++ members, so it needs delete; tarn_socket_free
  // releases the socket record itself afterwards.
  delete priv;
  sock->priv = nullptr;
}

std::string connect_request(const TarnAddress* target, const char* username,
                            const char* password) {
  char host[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(target, host);
  std::string auth;
  // A password without a username is ignored; a username without a password is encoded as "name:".
  if (username != nullptr) {
    std::string credentials = std::string(username) + ":" + (password != nullptr ? password : "");
    char* encoded = g_base64_encode(reinterpret_cast<const unsigned char*>(credentials.data()),
                                    credentials.size());
    auth = std::string("Proxy-Authorization: Basic ") + encoded + "\r\n";
    g_free(encoded);
  }
  std::string port = std::to_string(tarn_address_get_port(target));
  // The final line break after auth closes the header whether or not an authorisation line was
  // added.
  return "CONNECT " + std::string(host) + ":" + port + " HTTP/1.0\r\nHost: " + host +
         "\r\nUser-Agent: tarnwick\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\n"
         "Connection: Keep-Alive\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n" +
         auth + "\r\n";
}

}  // namespace

TarnSocket* tarn_http_socket_new(TarnSocket* base, const TarnAddress* target,
                                 const char* username, const char* password) {
  if (base == nullptr || target == nullptr) return nullptr;
  // The parentheses value-initialise the record, so the byte count and the body length start at
  // zero.
  HttpPriv* priv = new HttpPriv();
  priv->state = kStatusLine;
  priv->base = base;
  priv->target = *target;
  static const TarnSocketOps ops = {http_recv, http_send, http_is_reliable, http_close};
  TarnSocket* sock = socket_layer_new(base, nullptr, ops, priv);
  std::string request = connect_request(target, username, password);
  // Goes straight to the base, since http_send would queue it behind the very handshake it starts.
  tarn_socket_send(base, target, static_cast<unsigned>(request.size()), request.c_str());
  return sock;
}
