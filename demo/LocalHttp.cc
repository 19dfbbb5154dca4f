/*
 * Makes one blocking HTTP exchange over a fresh loopback connection. The request goes out whole,
 * the reply is gathered until the server closes, and parsing starts after that. The head gives the
 * status, and a chunked body is joined from its pieces. A failed connection or an unreadable reply
 * shows as status -1.
 */
#include "LocalHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

bool sendAll(int s, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, a server that closes early would raise SIGPIPE, which by default ends
    // the process; here the call returns an error instead.
    const ssize_t n = send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The body of a chunked answer; false when it is malformed.
bool unchunk(const std::string& raw, std::string* body) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t line = raw.find("\r\n", at);
    if (line == std::string::npos) return false;
    const unsigned long size = std::strtoul(raw.c_str() + at, nullptr, 16);
    if (size == 0) return true;
    if (line + 2 + size > raw.size()) return false;
    body->append(raw, line + 2, size);
    // Skips the data and its closing CRLF. For "5", CRLF, "hello", CRLF, line is 1, the data
    // starts at 3 and the next size at 10.
    at = line + 2 + size + 2;
  }
}

}  // namespace

LocalReply localRequest(int port, const std::string& method, const std::string& target, const std::string& body) {
  LocalReply reply;
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return reply;
  timeval timeout{60, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string raw;
  // "Connection: close" matters: the end of the connection is what ends the receive loop below.
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && sendAll(s, request)) {
    char buffer[65536];
    ssize_t n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<std::size_t>(n));
  }
  close(s);
  const std::size_t head = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || head == std::string::npos || raw.size() < 12) return reply;
  // In "HTTP/1.1 200" the code starts at index 9 and ends at length 12, the minimum checked above.
  reply.status = std::atoi(raw.c_str() + 9);
  std::string headers = raw.substr(0, head);
  for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string rest = raw.substr(head + 4);
  if (headers.find("transfer-encoding: chunked") == std::string::npos) {
    reply.body = rest;
  } else if (!unchunk(rest, &reply.body)) {
    reply.status = -1;
  }
  return reply;
}
