#include "device_server.h"

#include <event2/buffer.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "wire_text.h"

namespace device {

namespace {

const uint64_t kMaxGenerated = 1ull << 30;
const size_t kPiece = 64 * 1024;

char patternByte(uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

void addPattern(evbuffer* out, uint64_t offset, uint64_t count) {
  std::string piece;
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, kPiece));
    piece.resize(n);
    for (size_t i = 0; i < n; i++) piece[i] = patternByte(offset + i);
    evbuffer_add(out, piece.data(), n);
    offset += n;
    count -= n;
  }
}

bool parseSize(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = strtoull(text.c_str(), nullptr, 10);
  return *out <= kMaxGenerated;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" against a total; false when the header
// does not describe one satisfiable range.
bool parseRange(const std::string& header, uint64_t total, uint64_t* first, uint64_t* last) {
  if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos) return false;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  bool hasA = !a.empty(), hasB = !b.empty();
  auto digits = [](const std::string& t) {
    return t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if ((!hasA && !hasB) || !digits(a) || !digits(b)) return false;
  uint64_t x = hasA ? strtoull(a.c_str(), nullptr, 10) : 0;
  uint64_t y = hasB ? strtoull(b.c_str(), nullptr, 10) : 0;
  if (!hasA) {  // the last y bytes
    if (y == 0 || total == 0) return false;
    *first = y >= total ? 0 : total - y;
    *last = total - 1;
    return true;
  }
  if (x >= total || (hasB && y < x)) return false;
  *first = x;
  *last = hasB ? std::min(y, total - 1) : total - 1;
  return true;
}

}  // namespace

struct DeviceServer::Stream {
  DeviceServer* server;
  evhttp_request* request;
  evhttp_connection* connection;
  uint64_t offset;
  uint64_t size;
};

DeviceServer::DeviceServer(event_base* base, std::string folder)
    : http_(evhttp_new(base)), folder_(std::move(folder)) {
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD |
                                        EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE | EVHTTP_REQ_OPTIONS);
  evhttp_set_gencb(http_, &DeviceServer::onRequest, this);
}

DeviceServer::~DeviceServer() {
  evhttp_free(http_);
  for (auto& s : streams_) delete s.second;
}

int DeviceServer::listen(int port) {
  evhttp_bound_socket* socket = evhttp_bind_socket_with_handle(http_, "127.0.0.1", static_cast<uint16_t>(port));
  if (!socket) return 0;
  sockaddr_storage address;
  ev_socklen_t length = sizeof address;
  getsockname(evhttp_bound_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

uint64_t DeviceServer::connectionNumber(evhttp_request* request) {
  evhttp_connection* connection = evhttp_request_get_connection(request);
  auto it = connections_.find(connection);
  if (it != connections_.end()) return it->second;
  evhttp_connection_set_closecb(connection, &DeviceServer::onConnectionClosed, this);
  return connections_[connection] = nextConnection_++;
}

void DeviceServer::onConnectionClosed(evhttp_connection* connection, void* arg) {
  DeviceServer* self = static_cast<DeviceServer*>(arg);
  self->connections_.erase(connection);
  auto it = self->streams_.find(connection);
  if (it != self->streams_.end()) {
    delete it->second;
    self->streams_.erase(it);
  }
}

void DeviceServer::onRequest(evhttp_request* request, void* arg) {
  DeviceServer* self = static_cast<DeviceServer*>(arg);
  testbed::LoggedRequest r;
  r.listener = "http";
  r.connection = self->connectionNumber(request);
  switch (evhttp_request_get_command(request)) {
    case EVHTTP_REQ_GET: r.method = "GET"; break;
    case EVHTTP_REQ_POST: r.method = "POST"; break;
    case EVHTTP_REQ_HEAD: r.method = "HEAD"; break;
    case EVHTTP_REQ_PUT: r.method = "PUT"; break;
    case EVHTTP_REQ_DELETE: r.method = "DELETE"; break;
    default: r.method = "OTHER"; break;
  }
  r.target = evhttp_request_get_uri(request);
  evkeyvalq* headers = evhttp_request_get_input_headers(request);
  for (evkeyval* h = headers->tqh_first; h; h = h->next.tqe_next) r.headers.emplace_back(h->key, h->value);
  const char* cookie = evhttp_find_header(headers, "Cookie");
  r.cookies = testbed::parseCookies(cookie ? cookie : "");
  evbuffer* in = evhttp_request_get_input_buffer(request);
  r.bodyBytes = evbuffer_get_length(in);
  r.body.resize(std::min<size_t>(r.bodyBytes, testbed::RequestLog::kBodyKept));
  if (!r.body.empty()) evbuffer_copyout(in, &r.body[0], r.body.size());
  uint64_t number = self->log_.add(r);
  self->handle(request, self->log_.find(number));
}

void DeviceServer::handle(evhttp_request* request, testbed::LoggedRequest* entry) {
  std::string path = entry->target.substr(0, entry->target.find('?'));
  bool head = entry->method == "HEAD";
  uint64_t size = 0;
  if (path == "/echo") {
    evbuffer* out = evbuffer_new();
    evbuffer_add_buffer(out, evhttp_request_get_input_buffer(request));
    entry->status = 200;
    evhttp_send_reply(request, 200, "OK", out);
    evbuffer_free(out);
  } else if (path.compare(0, 7, "/bytes/") == 0 && parseSize(path.substr(7), &size)) {
    sendGenerated(request, size, head, entry);
  } else if (path.compare(0, 9, "/chunked/") == 0 && parseSize(path.substr(9), &size)) {
    startChunked(request, size, false, entry);
  } else if (path.compare(0, 8, "/stream/") == 0 && parseSize(path.substr(8), &size)) {
    startChunked(request, size, true, entry);
  } else {
    sendFile(request, path, head, entry);
  }
}

void DeviceServer::sendRange(evhttp_request* request, uint64_t total, bool head,
                             testbed::LoggedRequest* entry,
                             const std::function<void(evbuffer*, uint64_t, uint64_t)>& fill) {
  evkeyvalq* outHeaders = evhttp_request_get_output_headers(request);
  evhttp_add_header(outHeaders, "Accept-Ranges", "bytes");
  evhttp_add_header(outHeaders, "Content-Type", "application/octet-stream");
  const char* range = evhttp_find_header(evhttp_request_get_input_headers(request), "Range");
  uint64_t first = 0, last = total == 0 ? 0 : total - 1;
  int status = 200;
  if (range) {
    if (!parseRange(range, total, &first, &last)) {
      std::string all = "bytes */" + std::to_string(total);
      evhttp_add_header(outHeaders, "Content-Range", all.c_str());
      entry->status = 416;
      evhttp_send_reply(request, 416, "Range Not Satisfiable", nullptr);
      return;
    }
    status = 206;
    std::string text = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
    evhttp_add_header(outHeaders, "Content-Range", text.c_str());
  }
  uint64_t count = total == 0 ? 0 : last - first + 1;
  evbuffer* out = evbuffer_new();
  if (head) {
    evhttp_add_header(outHeaders, "Content-Length", std::to_string(count).c_str());
  } else {
    fill(out, first, count);
  }
  entry->status = status;
  evhttp_send_reply(request, status, status == 200 ? "OK" : "Partial Content", out);
  evbuffer_free(out);
}

void DeviceServer::sendGenerated(evhttp_request* request, uint64_t size, bool head,
                                 testbed::LoggedRequest* entry) {
  sendRange(request, size, head, entry, [](evbuffer* out, uint64_t first, uint64_t count) {
    addPattern(out, first, count);
  });
}

void DeviceServer::sendFile(evhttp_request* request, const std::string& path, bool head,
                            testbed::LoggedRequest* entry) {
  std::string decoded = testbed::percentDecode(path);
  struct stat st;
  int fd = -1;
  if (!folder_.empty() && decoded.find("..") == std::string::npos && decoded.find('\0') == std::string::npos)
    fd = open((folder_ + decoded).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    entry->status = 404;
    evhttp_send_error(request, 404, "Not Found");
    return;
  }
  sendRange(request, static_cast<uint64_t>(st.st_size), head, entry,
            [fd](evbuffer* out, uint64_t first, uint64_t count) {
              if (count > 0) {
                evbuffer_add_file(out, dup(fd), static_cast<ev_off_t>(first), static_cast<ev_off_t>(count));
              }
            });
  close(fd);
}

void DeviceServer::startChunked(evhttp_request* request, uint64_t size, bool paced,
                                testbed::LoggedRequest* entry) {
  entry->status = 200;
  evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "application/octet-stream");
  evhttp_send_reply_start(request, 200, "OK");
  if (!paced) {
    evbuffer* out = evbuffer_new();
    for (uint64_t offset = 0; offset < size; offset += kPiece) {
      addPattern(out, offset, std::min<uint64_t>(kPiece, size - offset));
      evhttp_send_reply_chunk(request, out);
    }
    evbuffer_free(out);
    evhttp_send_reply_end(request);
    return;
  }
  evhttp_connection* connection = evhttp_request_get_connection(request);
  Stream* stream = new Stream{this, request, connection, 0, size};
  streams_[connection] = stream;
  onStreamSent(connection, stream);
}

void DeviceServer::onStreamSent(evhttp_connection*, void* arg) {
  Stream* s = static_cast<Stream*>(arg);
  if (s->offset >= s->size) {
    DeviceServer* server = s->server;
    server->streams_.erase(s->connection);
    evhttp_request* request = s->request;
    delete s;
    evhttp_send_reply_end(request);
    return;
  }
  evbuffer* out = evbuffer_new();
  uint64_t n = std::min<uint64_t>(kPiece, s->size - s->offset);
  addPattern(out, s->offset, n);
  s->offset += n;
  evhttp_send_reply_chunk_with_cb(s->request, out, &DeviceServer::onStreamSent, s);
  evbuffer_free(out);
}

}  // namespace device
