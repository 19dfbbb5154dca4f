/*
 * Sends HTTP requests for tests, either by running curl or by writing prepared request text to a
 * loopback socket and reading until the peer closes. The socket functions return what arrived and
 * report through closed whether the peer ended the stream in order. simpleExchange builds on the
 * plain one and asks for "Connection: close", because that close marks the end of the reply.
 */
#include "support/http_probe.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace testsupport {

int runCurl(const TempDir& scratch, std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), {"curl", "-sS", "--max-time", "60"});
  std::string path = scratch.path() + "/curl.out";
  int rc = runCommand(args, path);
  *out = readFile(path);
  return rc;
}

// The time covers the whole curl process, its start included. A failed run gives -1.0, which no
// measured time can equal.
double curlSeconds(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-sS"});
  auto start = std::chrono::steady_clock::now();
  int rc = runCommand(args);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return rc == 0 ? took.count() : -1.0;
}

// Each url line is paired with its own output line, in curl's config file syntax. The url is
// written unescaped, so it must hold no quote or backslash.
std::string writeCurlUrlList(const std::string& path, const std::string& url, int count) {
  std::ofstream out(path);
  for (int i = 0; i < count; ++i) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  return path;
}

std::string exchangeUntilClose(int port, const std::string& request, bool* closed) {
  *closed = false;
  int fd = connectLoopback(port, {20});
  if (fd < 0) return "";
  std::string received;
  // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
  // the test program.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Zero means an orderly close; an error gives -1, which leaves closed false but keeps the
    // bytes received so far.
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
    *closed = n == 0;
  }
  close(fd);
  return received;
}

std::string tlsExchangeUntilClose(int port, const std::string& request, bool* closed, const TlsExchange& script) {
  *closed = false;
  int fd = connectLoopback(port, {20});
  if (fd < 0) return "";
  std::string received;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  // A server that closes without close_notify has closed all the same.
  if (context) SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL* session = context ? SSL_new(context) : nullptr;
  if (session && SSL_set_fd(session, fd) == 1 && SSL_connect(session) == 1 &&
      SSL_write(session, request.data(), static_cast<int>(request.size())) == static_cast<int>(request.size())) {
    char buf[16384];
    int n = 0;
    // Starting as true for an empty text avoids a zero-length SSL_write, whose behaviour OpenSSL
    // leaves undefined.
    bool laterSent = script.later.empty();
    // The limit is checked before each read, so the result may exceed it: with atMost 10, a first
    // read of 500 bytes is returned whole. Stopping this way leaves n positive and closed false.
    while (received.size() < script.atMost && (n = SSL_read(session, buf, sizeof buf)) > 0) {
      received.append(buf, static_cast<size_t>(n));
      if (!laterSent && received.size() >= script.laterAfter) {
        laterSent = true;
        if (SSL_write(session, script.later.data(), static_cast<int>(script.later.size())) <= 0) break;
      }
    }
    *closed = n == 0 && SSL_get_error(session, n) == SSL_ERROR_ZERO_RETURN;
  }
  if (session) SSL_free(session);
  if (context) SSL_CTX_free(context);
  close(fd);
  return received;
}

int simpleExchange(int port, const std::string& method, const std::string& target,
                   const std::string& body, std::string* answer) {
  if (port <= 0) return -1;
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body;
  bool closed = false;
  std::string reply = exchangeUntilClose(port, request, &closed);
  size_t end = reply.find("\r\n\r\n");
  // A reply cut off before the close counts as failed even if its status line arrived, and answer
  // is then left untouched.
  if (!closed || end == std::string::npos || reply.compare(0, 5, "HTTP/") != 0) return -1;
  size_t space = reply.find(' ');
  // In "HTTP/1.1 404 Not Found" the first space is at index 8, and atoi reads 404 up to the next
  // space.
  int status = atoi(reply.c_str() + space + 1);
  if (answer) *answer = reply.substr(end + 4);
  return status;
}

}  // namespace testsupport
