/*
 * Plays a storage device over HTTP on the loopback address, with faults that can be switched on
 * for one path or for all. A request is logged first; then a canned reply, a built-in path or the
 * storage folder answers it. Except for the chunked built-in paths, answers end in sendBody, which
 * frames them and applies the body faults, and ranged reads pass through sendRange before that.
 * Connections are known by number, and a close wanted by a fault is queued for a later turn of the
 * loop. The maps and the queue have no lock, so calls belong on the loop's thread.
 */
#include "device_server.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/keyvalq_struct.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "control_server.h"
#include "jpeg_miniature.h"
#include "tcp_no_delay.h"

#include "wire_text.h"

namespace device {

namespace {

const uint64_t kMaxGenerated = 1ull << 30;
const size_t kPiece = 64 * 1024;
// The most of an answer in memory a connection hands the kernel in one call:
// at libevent's default of 16 KiB a large answer cost a system call, a turn
// of the loop and a wake-up of the reader per 16 KiB.
const size_t kMaxSingleWrite = 4 << 20;

// A byte depends on its offset alone, so a range can be made or checked without the rest. The i /
// 251 term breaks the period of 256: byte 0 is 0, byte 256 is 1792 + 1 = 1793, which & 0xff makes
// 1.
char patternByte(uint64_t i) { return static_cast<char>((i * 7 + i / 251) & 0xff); }

// offset is the place in the whole body, not in this buffer. evbuffer_add copies, so one piece of
// at most 64 KiB serves again for the next round.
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

// Twelve digits cannot overflow strtoull; kMaxGenerated is the real limit. *out may be written
// even when the answer is false, and handle then goes on to treat the path as one in the storage.
bool parseSize(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = strtoull(text.c_str(), nullptr, 10);
  return *out <= kMaxGenerated;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" against a total; false when the header
// does not describe one satisfiable range.
bool parseRange(const std::string& header, uint64_t total, uint64_t* first, uint64_t* last) {
  // A list of ranges is refused as well; sendRange answers that with 416, like a range out of
  // bounds.
  if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos) return false;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return false;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  bool hasA = !a.empty(), hasB = !b.empty();
  auto digits = [](const std::string& t) {
    // Eighteen digits always fit in 64 bits. Empty text passes, since one side of the dash may be
    // missing.
    return t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if ((!hasA && !hasB) || !digits(a) || !digits(b)) return false;
  uint64_t x = hasA ? strtoull(a.c_str(), nullptr, 10) : 0;
  uint64_t y = hasB ? strtoull(b.c_str(), nullptr, 10) : 0;
  if (!hasA) {  // the last y bytes
    // An empty body has no last byte, and total - 1 would wrap. With a total of 100, "-30" gives
    // 70 to 99 and "-500" gives 0 to 99.
    if (y == 0 || total == 0) return false;
    *first = y >= total ? 0 : total - y;
    *last = total - 1;
    return true;
  }
  // This also refuses any start when total is 0. With a total of 100, "90-200" is cut to 90 to 99,
  // while "100-" and "9-5" fail.
  if (x >= total || (hasB && y < x)) return false;
  *first = x;
  *last = hasB ? std::min(y, total - 1) : total - 1;
  return true;
}

std::string rangeText(uint64_t first, uint64_t last, uint64_t total) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(total);
}

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    // Canned replies may carry any status from 100 to 999, such as 409.
    default: return "Answer";
  }
}

// The read's range: the Range header, else the RANGE cookie of the one
// Cookie header; "" for none.
std::string requestedRange(evhttp_request* request) {
  evkeyvalq* headers = evhttp_request_get_input_headers(request);
  if (const char* range = evhttp_find_header(headers, "Range")) return range;
  const char* cookie = evhttp_find_header(headers, "Cookie");
  return cookie ? testbed::valueOf(testbed::parseCookies(cookie), "RANGE") : "";
}

// A decimal offset of at most 18 digits; absent is 0.
bool parseOffset(const testbed::NameValues& args, uint64_t* out) {
  bool found = false;
  std::string text = testbed::valueOf(args, "offset", &found);
  *out = 0;
  // *out is 0 by now. An offset that is present but empty is refused below, not read as 0.
  if (!found) return true;
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = strtoull(text.c_str(), nullptr, 10);
  return true;
}

Json::Value outcome(int code) {
  Json::Value v;
  v["hc"] = code;
  return v;
}

// ".jpg" or ".jpeg" in any case, as a device tells its pictures.
bool isJpegName(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A dot in a folder's name does not count: in "/a.jpg/b" a slash follows it.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "jpg" || extension == "jpeg";
}

}  // namespace

// A paced answer under way: offset counts the bytes already queued out of size. streams_ owns it;
// it is deleted when its last chunk is out, when its connection closes, or with the server.
struct DeviceServer::Stream {
  DeviceServer* server;
  evhttp_request* request;
  evhttp_connection* connection;
  uint64_t offset;
  uint64_t size;
};

// closeEvent_ has no descriptor and is never added to the loop; it runs just when closeLater
// activates it.
DeviceServer::DeviceServer(event_base* base, std::string folder)
    : http_(evhttp_new(base)),
      closeEvent_(event_new(base, -1, 0, &DeviceServer::onCloseDue, this)),
      storage_(std::move(folder)) {
  evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD |
                                        EVHTTP_REQ_PUT | EVHTTP_REQ_DELETE | EVHTTP_REQ_OPTIONS);
  // Bodies are read whole before the answer; a bound keeps a hostile one small.
  evhttp_set_max_body_size(http_, 64 * 1024 * 1024);
  evhttp_set_gencb(http_, &DeviceServer::onRequest, this);
}

DeviceServer::~DeviceServer() {
  // First, because freeing the server closes its connections, and their close callbacks still use
  // both maps. Streams they delete leave the map, so the loop below frees none twice.
  evhttp_free(http_);
  event_free(closeEvent_);
  for (auto& s : streams_) delete s.second;
}

// With port 0 the kernel picks a free port, so the real one is read back from the socket. A result
// of 0 means the bind failed. The address is IPv4, which the cast to sockaddr_in relies on.
int DeviceServer::listen(int port) {
  evhttp_bound_socket* socket = evhttp_bind_socket_with_handle(http_, "127.0.0.1", static_cast<uint16_t>(port));
  if (!socket) return 0;
  sockaddr_storage address;
  ev_socklen_t length = sizeof address;
  getsockname(evhttp_bound_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Gives a connection its number at its first request and the same one for later requests. The
// close callback is set at that moment, so an entry goes when its connection does. Numbers are not
// reused, whereas a new connection may get the address of a freed one.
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
  // A stream still under way ends here; a finished one has already left the map.
  auto it = self->streams_.find(connection);
  if (it != self->streams_.end()) {
    delete it->second;
    self->streams_.erase(it);
  }
}

void DeviceServer::closeLater(evhttp_connection* connection) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return;
  // Closing at once would free the connection while libevent is still working on it in the calling
  // callback. The number is kept rather than the pointer, which could by then belong to a newer
  // connection.
  closesDue_.push_back(it->second);
  event_active(closeEvent_, EV_TIMEOUT, 0);
}

void DeviceServer::onCloseDue(evutil_socket_t, short, void* arg) {
  DeviceServer* self = static_cast<DeviceServer*>(arg);
  std::vector<uint64_t> due;
  // Closes queued while these are carried out go to a later run and do not disturb the loop over
  // due.
  due.swap(self->closesDue_);
  for (uint64_t number : due) {
    for (const auto& c : self->connections_) {
      if (c.second != number) continue;
      // Frees the unanswered request too; the close callback forgets it.
      evhttp_connection_free(c.first);
      // Needed, not just quicker: the close callback has erased this entry from connections_, so
      // neither c nor the loop's iterator may be used again.
      break;
    }
  }
}

// Called once the half body has been written out; closing sooner could drop bytes the client is
// meant to get.
void DeviceServer::onHalfSent(evhttp_connection* connection, void* self) {
  static_cast<DeviceServer*>(self)->closeLater(connection);
}

void DeviceServer::onRequest(evhttp_request* request, void* arg) {
  DeviceServer* self = static_cast<DeviceServer*>(arg);
  bufferevent* bev = evhttp_connection_get_bufferevent(evhttp_request_get_connection(request));
  testbed::setTcpNoDelay(bev);
  bufferevent_set_max_single_write(bev, kMaxSingleWrite);
  testbed::LoggedRequest r;
  r.listener = "http";
  r.connection = self->connectionNumber(request);
  switch (evhttp_request_get_command(request)) {
    case EVHTTP_REQ_GET: r.method = "GET"; break;
    case EVHTTP_REQ_POST: r.method = "POST"; break;
    case EVHTTP_REQ_HEAD: r.method = "HEAD"; break;
    case EVHTTP_REQ_PUT: r.method = "PUT"; break;
    case EVHTTP_REQ_DELETE: r.method = "DELETE"; break;
    // Of the methods the constructor allows, OPTIONS is the one left.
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
  // Copies without draining: /echo and the write action still need the whole body. The log keeps
  // at most kBodyKept bytes of it, while bodyBytes holds the full length.
  if (!r.body.empty()) evbuffer_copyout(in, &r.body[0], r.body.size());
  uint64_t number = self->log_.add(r);
  // Passes the log's entry rather than r, so that the status set while answering shows in the log.
  self->handle(request, self->log_.find(number));
}

void DeviceServer::handle(evhttp_request* request, testbed::LoggedRequest* entry) {
  // The query is cut off before decoding, so an escaped "?" stays in the path: "/a%3Fb?x=1" gives
  // the path "/a?b" and the query "x=1".
  size_t mark = entry->target.find('?');
  std::string path = entry->target.substr(0, mark);
  std::string query = mark == std::string::npos ? "" : entry->target.substr(mark + 1);
  std::string decoded = testbed::percentDecode(path);
  bool faults = knobs_.faultsOn(decoded);
  if (faults && knobs_.closeBeforeStatus) {
    closeLater(evhttp_request_get_connection(request));
    return;
  }
  // The knobs are settled into the answer here, neutral when the faults do not act on this path;
  // the steps after this read the answer, not knobs_.
  Answer a{request,
           entry,
           entry->method == "HEAD",
           faults && knobs_.chunked,
           faults && knobs_.closeMidBody,
           faults && knobs_.contentRangeCookie,
           faults ? knobs_.mtOffset : 0,
           faults && knobs_.propsWithoutMt,
           faults ? knobs_.rangeAnswer : std::string()};
  // Canned replies go by their own path, whatever faultPath is, and come before the built-in
  // paths. Body faults still shape them.
  auto canned = knobs_.replies.find(decoded);
  uint64_t size = 0;
  if (canned != knobs_.replies.end()) {
    sendText(a, canned->second.status, canned->second.body, canned->second.contentType);
  } else if (path == "/echo") {
    evbuffer* in = evhttp_request_get_input_buffer(request);
    // Moves the request's bytes into the answer instead of copying them. sendBody calls this
    // before it returns, while the request is still there.
    sendBody(a, 200, evbuffer_get_length(in), [in](evbuffer* out, uint64_t count) {
      evbuffer_remove_buffer(in, out, static_cast<size_t>(count));
    });
  } else if (path.compare(0, 7, "/bytes/") == 0 && parseSize(path.substr(7), &size)) {
    sendGenerated(a, size);
  } else if (path.compare(0, 9, "/chunked/") == 0 && parseSize(path.substr(9), &size)) {
    // This path and /stream/ bypass Answer, so neither Range nor the body faults act on them.
    startChunked(request, size, false, entry);
  } else if (path.compare(0, 8, "/stream/") == 0 && parseSize(path.substr(8), &size)) {
    startChunked(request, size, true, entry);
  } else {
    serveStorage(a, decoded, query);
  }
}

void DeviceServer::serveStorage(const Answer& a, const std::string& decoded, const std::string& query) {
  std::string clean;
  if (!storage_.usable()) {
    sendText(a, 404, "", "");
    return;
  }
  if (!confinePath(decoded, &clean)) {
    sendJson(a, 400, outcome(400));
    return;
  }
  testbed::NameValues args = testbed::parseQuery(query);
  bool found = false;
  std::string action = testbed::percentDecode(testbed::valueOf(args, "action", &found));
  // Just an absent action means read; "action=" is an empty name and ends in 400.
  if (!found) action = "read";
  bool get = a.entry->method == "GET" || a.entry->method == "HEAD";
  if (get && (action == "read" || action == "thumbnail")) {
    serveRead(a, clean, action == "thumbnail");
  } else if ((get && action != "write") || (a.entry->method == "POST" && action == "create") ||
             ((a.entry->method == "POST" || a.entry->method == "PUT") && action == "write")) {
    // GET reaches every action but write, those that change the storage included. create may also
    // come by POST; write needs POST or PUT, as its data is the body.
    serveAction(a, clean, action, args);
  } else {
    sendJson(a, 400, outcome(400));
  }
}

void DeviceServer::serveRead(const Answer& a, const std::string& clean, bool thumbnail) {
  if (thumbnail && clean == "/") {
    sendText(a, 404, "", "");
    return;
  }
  // Prepared miniatures mirror the tree: the one for "/a/b.jpg" is "/.thumbnails/a/b.jpg". Opening
  // read-only works for folders too, so the kind is told from the open descriptor.
  std::string file = thumbnail ? storage_.fsPath("/.thumbnails" + clean) : storage_.fsPath(clean);
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  // A JPEG picture without a prepared miniature gets one made.
  std::optional<std::string> made;
  if (thumbnail && fd < 0 && isJpegName(clean)) made = jpegMiniature(storage_.fsPath(clean));
  if (made) {
    // The lambda becomes a std::function, which may be copied; the shared pointer spares copying
    // the picture with it.
    const auto bytes = std::make_shared<const std::string>(std::move(*made));
    sendRange(a, bytes->size(), [bytes](evbuffer* out, uint64_t first, uint64_t count) {
      if (count > 0) evbuffer_add(out, bytes->data() + first, count);
    });
  } else if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    sendFile(a, fd, static_cast<uint64_t>(st.st_size));
  } else if (fd >= 0 && !thumbnail && S_ISDIR(st.st_mode)) {
    Json::Value listing;
    int status = storage_.listing(clean, &listing);
    if (status == 200) sendJson(a, 200, listing);
    else sendText(a, status, "", "");
  } else {
    sendText(a, 404, "", "");
  }
  // The answer may still be on its way, but sendFile gave it a duplicate of its own.
  if (fd >= 0) close(fd);
}

void DeviceServer::serveAction(const Answer& a, const std::string& clean, const std::string& action,
                               const testbed::NameValues& args) {
  Json::Value answer;
  int code = 400;
  if (action == "props") {
    code = storage_.props(clean, &answer);
    if (code == 200 && a.propsWithoutMt) answer.removeMember("mt");
    // For example, an mt of 1000 with an offset of -5 is told as 995.
    if (code == 200 && a.mtOffset != 0) answer["mt"] = Json::Int64(answer["mt"].asInt64() + a.mtOffset);
    if (code == 200) sendJson(a, 200, answer);
    else sendText(a, code, "", "");
    return;
  }
  if (action == "statvfs") {
    code = storage_.statvfs(&answer);
    sendJson(a, code, code == 200 ? answer : outcome(code));
    return;
  }
  bool flagged = false;
  uint64_t offset = 0;
  if (action == "mkdir") {
    code = storage_.makeFolder(clean);
  } else if (action == "unlink") {
    code = storage_.removeFile(clean);
  } else if (action == "rmdir") {
    code = storage_.removeFolder(clean, testbed::valueOf(args, "recursive") == "1");
  } else if (action == "rename") {
    // parseQuery leaves values encoded, so the target is decoded here. flagged tells a missing
    // "to", which gives 400 without calling the storage.
    std::string to = testbed::percentDecode(testbed::valueOf(args, "to", &flagged));
    code = flagged ? storage_.rename(clean, to, testbed::valueOf(args, "replace") == "1") : 400;
  } else if (action == "create") {
    code = storage_.create(clean);
  } else if (action == "write") {
    evbuffer* in = evhttp_request_get_input_buffer(a.request);
    size_t length = evbuffer_get_length(in);
    // Joins the body into one block for write. An empty buffer has no block to point at, hence the
    // "".
    const char* data = length ? reinterpret_cast<const char*>(evbuffer_pullup(in, -1)) : "";
    code = parseOffset(args, &offset) ? storage_.write(clean, offset, data, length) : 400;
  } else {
    sendJson(a, 400, outcome(400));
    return;
  }
  // These actions answer HTTP 200 even when they fail; "hc" carries the result. props and statvfs
  // above put theirs in the HTTP status.
  sendJson(a, 200, outcome(code));
}

// Sends the head and body of an answer and logs its status. fill is asked for the bytes at most
// once and before this returns, so it may refer to the caller's locals. It may be asked for fewer
// than count.
void DeviceServer::sendBody(const Answer& a, int status, uint64_t count, const Fill& fill) {
  evhttp_request* request = a.request;
  evkeyvalq* outHeaders = evhttp_request_get_output_headers(request);
  a.entry->status = status;
  evbuffer* out = evbuffer_new();
  // The body ends in the socket: a file added to it is then sent with
  // sendfile, not mapped whole and copied into the socket by writes.
  evbuffer_set_flags(out, EVBUFFER_FLAG_DRAINS_TO_FD);
  // HEAD comes first, so the body faults leave it alone: it tells the length of the body without
  // making it.
  if (a.head) {
    evhttp_add_header(outHeaders, "Content-Length", std::to_string(count).c_str());
    evhttp_send_reply(request, status, reasonOf(status), out);
  } else if (a.closeMidBody && count >= 2) {
    // The head promises every byte; half comes, then the connection closes.
    evhttp_add_header(outHeaders, "Content-Length", std::to_string(count).c_str());
    // With Content-Length already set, libevent sends the bytes plain instead of chunked, so the
    // client sees a body that stops short. Of 5 bytes 2 are sent; a body of 0 or 1 is answered
    // whole, having no half to send.
    evhttp_send_reply_start(request, status, reasonOf(status));
    fill(out, count / 2);
    evhttp_send_reply_chunk_with_cb(request, out, &DeviceServer::onHalfSent, this);
  } else if (a.chunked) {
    // Without a Content-Length libevent uses chunked coding for an HTTP/1.1 client.
    evhttp_send_reply_start(request, status, reasonOf(status));
    fill(out, count);
    evhttp_send_reply_chunk(request, out);
    evhttp_send_reply_end(request);
  } else {
    fill(out, count);
    evhttp_send_reply(request, status, reasonOf(status), out);
  }
  // The calls above moved the content out, so this frees just the emptied container.
  evbuffer_free(out);
}

void DeviceServer::sendText(const Answer& a, int status, const std::string& body, const std::string& contentType) {
  if (!contentType.empty())
    evhttp_add_header(evhttp_request_get_output_headers(a.request), "Content-Type", contentType.c_str());
  sendBody(a, status, body.size(), [&body](evbuffer* out, uint64_t count) {
    evbuffer_add(out, body.data(), static_cast<size_t>(count));
  });
}

void DeviceServer::sendJson(const Answer& a, int status, const Json::Value& value) {
  sendText(a, status, testbed::jsonText(value), "application/json");
}

void DeviceServer::sendRange(const Answer& a, uint64_t total,
                             const std::function<void(evbuffer*, uint64_t, uint64_t)>& fill) {
  evkeyvalq* outHeaders = evhttp_request_get_output_headers(a.request);
  evhttp_add_header(outHeaders, "Accept-Ranges", "bytes");
  evhttp_add_header(outHeaders, "Content-Type", "application/octet-stream");
  std::string range = requestedRange(a.request);
  // last is inclusive, so an empty body needs its own case: total - 1 would wrap to the largest
  // value.
  uint64_t first = 0, last = total == 0 ? 0 : total - 1;
  int status = 200;
  if (!range.empty() && a.rangeAnswer != "whole") {
    if (!parseRange(range, total, &first, &last)) {
      evhttp_add_header(outHeaders, "Content-Range", ("bytes */" + std::to_string(total)).c_str());
      sendText(a, 416, "", "");
      return;
    }
    status = 206;
    // The neighbouring range, labelled as what it is.
    if (a.rangeAnswer == "shifted" && last + 1 < total) {
      // With a total of 100, "bytes=0-9" is answered as 1 to 10. A range that reaches the last
      // byte stays as asked, as there is nothing beyond it.
      first += 1;
      last += 1;
    }
  }
  // A whole answer with status 200 is labelled too, from 0 to total - 1; an empty one has no range
  // to name.
  if (total > 0) {
    std::string text = rangeText(first, last, total);
    if (a.rangeCookie)
      evhttp_add_header(outHeaders, "Set-Cookie", ("CONTENT_RANGE=" + text + "; Path=/").c_str());
    else
      evhttp_add_header(outHeaders, "Content-Range", text.c_str());
  }
  uint64_t count = total == 0 ? 0 : last - first + 1;
  // n, not count, goes on to fill, because sendBody asks for half when it closes midway.
  sendBody(a, status, count, [&fill, first](evbuffer* out, uint64_t n) { fill(out, first, n); });
}

void DeviceServer::sendGenerated(const Answer& a, uint64_t size) {
  sendRange(a, size, [](evbuffer* out, uint64_t first, uint64_t count) { addPattern(out, first, count); });
}

void DeviceServer::sendFile(const Answer& a, int fd, uint64_t size) {
  sendRange(a, size, [fd](evbuffer* out, uint64_t first, uint64_t count) {
    // evbuffer_add_file takes over the descriptor and closes it when the bytes are gone, while
    // serveRead closes its own, hence the dup.
    if (count > 0) evbuffer_add_file(out, dup(fd), static_cast<ev_off_t>(first), static_cast<ev_off_t>(count));
  });
}

void DeviceServer::startChunked(evhttp_request* request, uint64_t size, bool paced,
                                testbed::LoggedRequest* entry) {
  entry->status = 200;
  evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Type", "application/octet-stream");
  evhttp_send_reply_start(request, 200, "OK");
  // Unpaced, the whole body is queued at once: 100000 bytes make chunks of 65536 and 34464.
  // Sending a chunk empties out, so it serves for the next.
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
  // Called directly to send the first chunk. The stream must be in the map by now, since for size
  // 0 this call already ends and deletes it; do not touch stream afterwards.
  onStreamSent(connection, stream);
}

void DeviceServer::onStreamSent(evhttp_connection*, void* arg) {
  Stream* s = static_cast<Stream*>(arg);
  if (s->offset >= s->size) {
    DeviceServer* server = s->server;
    // The stream is forgotten and deleted before the reply ends, because ending it may close the
    // connection, and the close callback would otherwise find the stream and delete it again.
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
  // Names itself as the callback, so the next chunk is made once this one is written: at most 64
  // KiB of the body waits here, and a slow reader sets the pace.
  evhttp_send_reply_chunk_with_cb(s->request, out, &DeviceServer::onStreamSent, s);
  evbuffer_free(out);
}

}  // namespace device
