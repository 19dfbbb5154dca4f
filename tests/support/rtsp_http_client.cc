/*
 * Holds two sockets, one for the GET and one for the POST, whose heads carry the same cookie so
 * that the server can pair them. What the GET delivers gathers in getBody_: get() cuts the
 * answer's head off it and readGetUntil() adds to it without consuming anything. Opening either
 * request again closes its former socket first, and a closed one is marked -1, on which sending
 * and reading fail at once.
 */
#include "support/rtsp_http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <strings.h>

#include "codec/Base64.h"
#include "support/peer_process.h"

namespace testsupport {

namespace {

bool sendAll(int fd, const std::string& bytes) {
  // MSG_NOSIGNAL turns a connection closed by the peer into a false result instead of a SIGPIPE
  // that would end the test program. A partial send counts as failure.
  return fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads from fd onto *got until it holds `until`; false when the peer
// closed or 20 s passed first.
bool readUntil(int fd, std::string* got, const std::string& until) {
  // One deadline for the whole call: after 15 s of trickling data, poll waits 5 s more at most.
  // Bytes received behind `until` stay in *got.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got->find(until) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    got->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void closeFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

RtspHttpClient::RtspHttpClient(int port, std::string cookie, std::string target, std::string extraHeaders)
    : port_(port), cookie_(std::move(cookie)), target_(std::move(target)), extra_(std::move(extraHeaders)) {}

RtspHttpClient::~RtspHttpClient() {
  closeFd(&get_);
  closeFd(&post_);
}

std::string RtspHttpClient::base64(const std::string& bytes) {
  return encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string RtspHttpClient::head(const std::string& method) const {
  // Header names ignore case, so the check runs on a lowered copy, while the test's own spelling
  // is sent.
  std::string lower = extra_;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const bool hasLength = lower.find("content-length:") != std::string::npos;
  return method + " " + target_ + " HTTP/1.0\r\nx-sessioncookie: " + cookie_ +
         "\r\nAccept: application/x-rtsp-tunnelled\r\nContent-Type: application/x-rtsp-tunnelled\r\n" + extra_ +
         (method == "POST" && !hasLength ? "Content-Length: 32767\r\n" : "") + "\r\n";
}

bool RtspHttpClient::get(std::string* head) {
  closeFd(&get_);
  getBody_.clear();
  get_ = connectLoopback(port_);
  head->clear();
  if (!sendAll(get_, this->head("GET")) || !readUntil(get_, &getBody_, "\r\n\r\n")) {
    *head = getBody_;
    return false;
  }
  // Body bytes that came along with the head stay in getBody_ for readGetUntil().
  const size_t end = getBody_.find("\r\n\r\n") + 4;
  *head = getBody_.substr(0, end);
  getBody_.erase(0, end);
  return true;
}

std::string RtspHttpClient::getToClose() {
  closeFd(&get_);
  std::string got;
  get_ = connectLoopback(port_);
  if (!sendAll(get_, head("GET"))) return "no connection";
  // The marker is not expected in any answer, so reading goes on until the close or the time
  // limit. Its NUL is built separately because a literal starting with one would convert to an
  // empty string, which is found at once.
  readUntil(get_, &got, std::string(1, '\0') + "never sent");
  closeFd(&get_);
  return got;
}

bool RtspHttpClient::post(const std::string& firstPiece) {
  closeFd(&post_);
  post_ = connectLoopback(port_);
  return sendAll(post_, head("POST") + firstPiece);
}

bool RtspHttpClient::postMore(const std::string& piece) { return sendAll(post_, piece); }

// Searches from the start of the body, so text that has already arrived returns true without
// reading; to wait for a second reply, ask for something only that one contains.
bool RtspHttpClient::readGetUntil(const std::string& text, std::string* body) {
  const bool found = readUntil(get_, &getBody_, text);
  *body = getBody_;
  return found;
}

void RtspHttpClient::closePost() { closeFd(&post_); }

void RtspHttpClient::closeGet() { closeFd(&get_); }

}  // namespace testsupport
