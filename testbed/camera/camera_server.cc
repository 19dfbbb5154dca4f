/*
 * Runs the simulated camera on a libevent loop, driven by callbacks that each carry their
 * Connection. A request goes from readRequests through handle to an answer, a snapshot or a
 * stream, or leaves for the RTSP tunnel. Output is appended to the connection's pending bytes and
 * moved on by pump, which runs after each send and again when the socket buffer empties. pump also
 * decides what follows an empty queue: more stream parts, closing, or the next request on the same
 * connection. connections_ owns every Connection, so after close the pointer is dead and callers
 * must return at once.
 */
#include "camera_server.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

#include "http_head.h"
#include "jpeg_sent_stamp.h"
#include "peer_tcp.h"
#include "mjpeg_framing.h"
#include "wire_text.h"

namespace camera {

namespace {

// A rate-paced reader that does not keep up gets no more queued than this.
const size_t kQueueBound = 8 * 1024 * 1024;
// A log number never handed out: malformed requests are answered unlogged.
const uint64_t kNoEntry = ~0ull;

// A status without its own case, which the streamStatus knob can ask for, gets the placeholder
// word: 500 is sent as "500 Status".
const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string htmlPage(int status) {
  return "<html><head><title>" + std::to_string(status) + " " + reasonOf(status) + "</title></head><body><h1>" +
         reasonOf(status) + "</h1></body></html>\n";
}

// An empty path stays empty rather than becoming "/", because empty means "not configured" to the
// routing.
std::string withSlash(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return "/" + path;
}

// A path with its own query needs the whole target to be equal. One without ignores the target's
// query, so "/v.cgi" matches "/v.cgi?x=2" but not "/v.cgi2".
bool matches(const std::string& path, const std::string& target) {
  if (path.empty()) return false;
  if (path.find('?') != std::string::npos) return target == path;
  return target.substr(0, target.find('?')) == path;
}

// Uses the wall clock, so the stamp can be compared with the time in another process; an
// adjustment of the system clock shows in it.
int64_t sentNowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Missing members, other types and non-objects all give the empty string. The isObject test guards
// the lookup, which JsonCpp allows only on objects and null.
std::string textAt(const Json::Value& object, const char* name) {
  return object.isObject() && object[name].isString() ? withSlash(object[name].asString()) : "";
}

}  // namespace

CameraPaths CameraPaths::fromRecord(const Json::Value& record) {
  CameraPaths p;
  const Json::Value& v = record["videoStreamParams"];
  p.path = textAt(v, "path");
  p.pathLow = textAt(v, "pathLow");
  p.snapshotPath = textAt(v, "snapshotPath");
  p.snapshotPathLow = textAt(v, "snapshotPathLow");
  // The conditional yields a temporary copy, which the const reference keeps alive until the
  // function returns.
  const Json::Value& c = v.isObject() ? v["controlParams"] : Json::Value();
  for (const char* name : {"panLeft", "panRight", "panUp", "panDown", "panCenter", "zoomIn", "zoomOut"}) {
    std::string path = textAt(c, name);
    if (!path.empty()) p.controls.push_back(path);
  }
  std::string check = textAt(record, "connCheckUrl");
  if (!check.empty()) p.controls.push_back(check);
  // Anything that is not an unsigned integer up to 65535 leaves rtspPort at 0, which turns the
  // tunnel off.
  if (v.isObject() && v["rtspPort"].isUInt() && v["rtspPort"].asUInt() <= 65535) p.rtspPort = v["rtspPort"].asInt();
  return p;
}

// All the state of one client connection. The address doubles as the key in connections_ and as
// the argument of every callback, so the object must never move.
struct CameraServer::Connection {
  enum class State { kHead, kBody, kAnswering, kStreaming };
  CameraServer* server;
  bufferevent* bev;
  uint64_t number;
  State state = State::kHead;
  testbed::HttpHead head;
  testbed::BodyFraming framing;
  CameraKnobs knobs;  // as they were when the request was read
  // The log number of the current request; it starts with the same value as kNoEntry and is
  // replaced in logRequest.
  uint64_t entry = ~0ull;
  bool keepAlive = true;
  // Set once the whole answer is queued. An empty queue alone does not prove that the answer went
  // out: a delayed snapshot has queued nothing yet.
  bool answerDone = false;
  bool closeWhenFlushed = false;
  bool chunked = false;
  bool low = false;
  uint64_t parts = 0;
  bool stalled = false;
  std::string pending;
  size_t pendingAt = 0;  // bytes of pending already written
  event* tick = nullptr;
  event* due = nullptr;
  // The timers hold this object as their argument, so they must go with it. bev is null when the
  // tunnel has taken it over, and is then left alone.
  ~Connection() {
    if (tick) event_free(tick);
    if (due) event_free(due);
    if (bev) bufferevent_free(bev);
  }
};

// frames is kept by reference and base by pointer, so both must outlive the server.
CameraServer::CameraServer(event_base* base, CameraPaths paths, const FrameStore& frames, CameraAuth auth)
    : base_(base),
      paths_(std::move(paths)),
      frames_(frames),
      auth_(std::move(auth)),
      listener_(base, "http", testbed::Security::kPlain, nullptr,
                [this](bufferevent* bev, bool) { accept(bev); }),
      tunnel_(base) {}

CameraServer::~CameraServer() { connections_.clear(); }

int CameraServer::listen(int port, std::string* error) {
  return listener_.open("127.0.0.1", port, error) ? listener_.port() : 0;
}

// A connection handed to the tunnel has left connections_ and no longer counts as open.
Json::Value CameraServer::stats() const {
  Json::Value v;
  v["open"] = Json::UInt64(connections_.size());
  v["snapshots"] = Json::UInt64(snapshots_[0]);
  v["snapshotsLow"] = Json::UInt64(snapshots_[1]);
  v["tunnels"] = Json::UInt64(tunnel_.sessions());
  return v;
}

// The next JPEG snapshot of either resolution is picture 0 again; the other figures are not
// affected.
void CameraServer::resetStats() { snapshots_[0] = snapshots_[1] = 0; }

void CameraServer::accept(bufferevent* bev) {
  testbed::setPeerTcp(bev);
  auto c = std::make_unique<Connection>();
  c->server = this;
  c->bev = bev;
  c->number = nextConnection_++;
  Connection* raw = c.get();
  connections_[raw] = std::move(c);
  bufferevent_setcb(bev, &CameraServer::onRead, &CameraServer::onWritten, &CameraServer::onEvent, raw);
  bufferevent_enable(bev, EV_READ | EV_WRITE);
}

void CameraServer::onRead(bufferevent*, void* arg) {
  Connection* c = static_cast<Connection*>(arg);
  c->server->readRequests(c);
}

void CameraServer::onWritten(bufferevent*, void* arg) {
  Connection* c = static_cast<Connection*>(arg);
  c->server->pump(c);
}

// A client that leaves ends its connection at once, along with any queued bytes and any timer
// still running.
void CameraServer::onEvent(bufferevent*, short what, void* arg) {
  Connection* c = static_cast<Connection*>(arg);
  if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) c->server->close(c);
}

void CameraServer::close(Connection* c) { connections_.erase(c); }

// Loops because one read may hold several requests. A head that is complete falls straight through
// to the body step, since a request without a body brings no further bytes to trigger another
// call.
void CameraServer::readRequests(Connection* c) {
  evbuffer* in = bufferevent_get_input(c->bev);
  for (;;) {
    if (c->state == Connection::State::kHead) {
      testbed::ReadResult r = testbed::readRequestHead(in, &c->head);
      if (r == testbed::ReadResult::kNeedMore) return;
      if (r == testbed::ReadResult::kBad || !c->framing.forRequest(c->head)) {
        // On a kept-alive connection entry still names the previous request, whose logged status
        // the 400 would otherwise overwrite.
        c->entry = kNoEntry;
        c->keepAlive = false;
        answer(c, 400, "text/html", htmlPage(400));
        return;
      }
      // Its body is a stream of the RTSP server's, whatever length it names.
      if (paths_.rtspPort > 0 && !testbed::RtspHttpTunnel::cookieOf(c->head).empty()) return passToRtsp(c);
      c->state = Connection::State::kBody;
    }
    if (c->state == Connection::State::kBody) {
      // The body is only read past, so that the next head starts at the right byte; handle sees
      // nothing of it.
      testbed::ReadResult r = c->framing.pass(in, nullptr, nullptr, 0);
      if (r == testbed::ReadResult::kNeedMore) return;
      if (r == testbed::ReadResult::kBad) {
        c->entry = kNoEntry;
        c->keepAlive = false;
        answer(c, 400, "text/html", htmlPage(400));
        return;
      }
      handle(c);
      continue;
    }
    // Answering: later requests wait in the buffer; a stream reads nothing more.
    if (c->state == Connection::State::kStreaming) evbuffer_drain(in, evbuffer_get_length(in));
    return;
  }
}

CameraServer::Route CameraServer::routeOf(const std::string& target) const {
  std::vector<std::pair<const std::string*, Route>> routes = {{&paths_.path, Route::kStream},
                                                              {&paths_.pathLow, Route::kStreamLow},
                                                              {&paths_.snapshotPath, Route::kSnapshot},
                                                              {&paths_.snapshotPathLow, Route::kSnapshotLow}};
  for (const std::string& control : paths_.controls) routes.emplace_back(&control, Route::kControl);
  // The whole target first: "/v.cgi" and "/v.cgi?low=1" may both be paths.
  for (const auto& r : routes)
    if (!r.first->empty() && *r.first == target) return r.second;
  // Reached only without an exact match: with both of those paths, "/v.cgi?x=2" ends at "/v.cgi".
  // In either loop the earlier entry wins when two paths are equal.
  for (const auto& r : routes)
    if (matches(*r.first, target)) return r.second;
  return Route::kUnknown;
}

// Must run before authorized and the answering methods: they use the log entry, the copy of the
// knobs and the keepAlive it sets. The copy keeps a knob change from altering an answer already
// under way.
void CameraServer::logRequest(Connection* c) {
  testbed::LoggedRequest r;
  r.listener = "http";
  r.connection = c->number;
  r.method = c->head.method;
  r.target = c->head.target;
  r.headers = c->head.headers;
  bool hasCookie = false;
  std::string cookie = c->head.header("Cookie", &hasCookie);
  if (hasCookie) r.cookies = testbed::parseCookies(cookie);
  c->entry = log_.add(r);
  c->knobs = knobs_;
  c->keepAlive = c->head.keepAlive();
  c->state = Connection::State::kAnswering;
}

bool CameraServer::authorized(Connection* c) {
  bool found = false;
  std::string authorization = c->head.header("Authorization", &found);
  if (auth_.accepts(c->knobs.auth, c->head.method, found ? authorization : "")) return true;
  answer(c, 401, "text/html", htmlPage(401), "WWW-Authenticate: " + auth_.challenge(c->knobs.auth) + "\r\n");
  return false;
}

void CameraServer::passToRtsp(Connection* c) {
  // Has to precede the change of keepAlive below, because it sets that flag from the request head.
  logRequest(c);
  // The body that would follow a refusal is never read: the connection ends.
  c->keepAlive = false;
  if (!authorized(c)) return;
  bufferevent* bev = c->bev;
  // Ownership moves to the tunnel: with bev null, close destroys the Connection but not the
  // socket. Head and content type are copied first because they die with it.
  c->bev = nullptr;
  const testbed::HttpHead head = c->head;
  const std::string contentType = c->knobs.tunnelContentType;
  close(c);
  tunnel_.adopt(bev, head, "127.0.0.1:" + std::to_string(paths_.rtspPort), contentType);
}

void CameraServer::handle(Connection* c) {
  logRequest(c);
  Route route = routeOf(c->head.target);
  if (route == Route::kUnknown) return answer(c, 404, "text/html", htmlPage(404));
  if (!authorized(c)) return;
  switch (route) {
    case Route::kStream:
    case Route::kStreamLow:
      if (c->knobs.streamStatus != 0)
        return answer(c, c->knobs.streamStatus, "text/html", htmlPage(c->knobs.streamStatus));
      return startStream(c, route == Route::kStreamLow);
    case Route::kSnapshot:
    case Route::kSnapshotLow:
      c->low = route == Route::kSnapshotLow;
      if (c->knobs.snapshotDelayMs == 0) return answerSnapshot(c);
      c->due = evtimer_new(base_, &CameraServer::onSnapshotDue, c);
      {
        // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
        timeval delay{c->knobs.snapshotDelayMs / 1000, (c->knobs.snapshotDelayMs % 1000) * 1000};
        evtimer_add(c->due, &delay);
      }
      return;
    default:
      return answer(c, 200, "text/plain", "OK");
  }
}

// Clearing due after freeing it keeps the destructor from freeing it again and leaves it ready for
// a later request.
void CameraServer::onSnapshotDue(evutil_socket_t, short, void* arg) {
  Connection* c = static_cast<Connection*>(arg);
  event_free(c->due);
  c->due = nullptr;
  c->server->answerSnapshot(c);
}

void CameraServer::answerSnapshot(Connection* c) {
  switch (c->knobs.snapshot) {
    case Snapshot::kNotFound: return answer(c, 404, "text/html", htmlPage(404));
    case Snapshot::kHtml: return answer(c, 200, "text/html", htmlPage(200));
    default: break;
  }
  // Counted only here, after the HTML and 404 cases have returned, so those use up no picture
  // number.
  uint64_t index = snapshots_[c->low ? 1 : 0]++;
  std::string body = frames_.frame(c->low, index);
  if (c->knobs.snapshot == Snapshot::kTrailingCrlf) body += "\r\n";
  if (c->knobs.snapshot == Snapshot::kThumbnail) body = frames_.withThumbnail(index);
  if (!c->knobs.snapshotCloseDelimited) return answer(c, 200, "image/jpeg", body);
  // With no Content-Length, the end of the connection marks the end of the picture, so it closes
  // even if the client asked to keep it alive.
  if (testbed::LoggedRequest* e = log_.find(c->entry)) e->status = 200;
  c->answerDone = true;
  c->closeWhenFlushed = true;
  send(c, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n" + body);
}

void CameraServer::answer(Connection* c, int status, const std::string& contentType, const std::string& body,
                          const std::string& extraHeaders) {
  if (testbed::LoggedRequest* e = log_.find(c->entry)) e->status = status;
  // A malformed request arrives here without logRequest, still in kHead or kBody. The state and
  // both flags must be set before send, because pump reads them.
  c->state = Connection::State::kAnswering;
  c->answerDone = true;
  c->closeWhenFlushed = !c->keepAlive;
  send(c, "HTTP/1.1 " + std::to_string(status) + " " + reasonOf(status) + "\r\nContent-Type: " + contentType +
              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
              (c->keepAlive ? "" : "Connection: close\r\n") + "\r\n" + body);
}

void CameraServer::startStream(Connection* c, bool low) {
  if (testbed::LoggedRequest* e = log_.find(c->entry)) e->status = 200;
  c->state = Connection::State::kStreaming;
  c->low = low;
  c->parts = 0;
  c->stalled = false;
  send(c, "HTTP/1.1 200 OK\r\nContent-Type: " + streamContentType(c->knobs) +
              "\r\nCache-Control: no-cache\r\nConnection: close\r\n" +
              (c->knobs.chunked ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n");
  c->chunked = c->knobs.chunked;
  if (!c->knobs.preamble.empty()) send(c, c->chunked ? chunkOf(c->knobs.preamble) : c->knobs.preamble);
  if (c->knobs.rate > 0) {
    // One tick covers a whole group: 5 parts per write at rate 2 gives 2.5 s, split into 2 s and
    // 500000 us.
    double seconds = c->knobs.partsPerWrite / c->knobs.rate;
    timeval every{static_cast<time_t>(seconds), static_cast<suseconds_t>((seconds - static_cast<time_t>(seconds)) * 1e6)};
    c->tick = event_new(base_, -1, EV_PERSIST, &CameraServer::onTick, c);
    evtimer_add(c->tick, &every);
  }
  // The first group goes out without waiting for a tick. At rate 0 there is no timer, and pump
  // asks for each further group.
  produce(c);
}

// Counts both the bytes still in pending and those in the socket's output buffer. A skipped tick
// is not made up later, and no picture is lost, since numbering goes on from parts.
void CameraServer::onTick(evutil_socket_t, short, void* arg) {
  Connection* c = static_cast<Connection*>(arg);
  size_t queued = c->pending.size() - c->pendingAt + evbuffer_get_length(bufferevent_get_output(c->bev));
  if (queued < kQueueBound) c->server->produce(c);
}

void CameraServer::produce(Connection* c) {
  if (c->stalled || c->closeWhenFlushed) return;
  uint64_t n = static_cast<uint64_t>(c->knobs.partsPerWrite);
  // Shortens the last group to end exactly at a limit: with 4 parts per write and closeAfter 10,
  // the groups are 4, 4 and 2. parts never passes a limit, so the unsigned subtraction cannot
  // wrap.
  for (int limit : {c->knobs.stallAfter, c->knobs.closeAfter})
    if (limit > 0) n = std::min<uint64_t>(n, static_cast<uint64_t>(limit) - c->parts);
  std::string group;
  for (uint64_t i = 0; i < n; i++) {
    const std::string& picture = frames_.frame(c->low, c->parts + i);
    group += streamPart(c->knobs, c->knobs.stampSent ? withSentStamp(picture, sentNowMicros()) : picture);
  }
  c->parts += n;
  if (c->knobs.stallAfter > 0 && c->parts >= static_cast<uint64_t>(c->knobs.stallAfter)) c->stalled = true;
  if (c->knobs.closeAfter > 0 && c->parts >= static_cast<uint64_t>(c->knobs.closeAfter)) c->closeWhenFlushed = true;
  if (c->stalled && c->tick) evtimer_del(c->tick);
  if (!group.empty()) send(c, c->chunked ? chunkOf(group) : group);
}

void CameraServer::send(Connection* c, const std::string& bytes) {
  c->pending += bytes;
  pump(c);
}

bool CameraServer::pump(Connection* c) {
  evbuffer* out = bufferevent_get_output(c->bev);
  size_t left = c->pending.size() - c->pendingAt;
  const size_t size = static_cast<size_t>(c->knobs.writeSize);
  // With a writeSize, a piece is written only when the output buffer is empty: 2500 bytes at size
  // 1000 leave as 1000, 1000 and 500, one per call from onWritten. Size 0 hands over everything at
  // once.
  if (left > 0 && (size == 0 || evbuffer_get_length(out) == 0)) {
    size_t n = size == 0 ? left : std::min(left, size);
    bufferevent_write(c->bev, c->pending.data() + c->pendingAt, n);
    c->pendingAt += n;
    left -= n;
  }
  // Written bytes are dropped when the queue is empty or over 1 MiB of them has gathered, which
  // avoids shifting the rest of a large answer after each small piece.
  if (c->pendingAt > 0 && (left == 0 || c->pendingAt > (1u << 20))) {
    c->pending.erase(0, c->pendingAt);
    c->pendingAt = 0;
  }
  if (left > 0 || evbuffer_get_length(out) > 0) return true;
  // Everything queued has left.
  if (c->state == Connection::State::kStreaming) {
    if (c->closeWhenFlushed) {
      close(c);
      return false;
    }
    if (c->knobs.rate == 0 && !c->stalled) produce(c);
    return true;
  }
  if (c->state != Connection::State::kAnswering || !c->answerDone) return true;
  if (testbed::LoggedRequest* e = log_.find(c->entry)) e->doneMs = testbed::RequestLog::nowMs();
  if (c->closeWhenFlushed) {
    close(c);
    return false;
  }
  // The connection is ready for another request. readRequests is called directly because a request
  // already waiting in the input buffer would trigger no read callback.
  c->state = Connection::State::kHead;
  c->answerDone = false;
  c->head = testbed::HttpHead();
  c->framing = testbed::BodyFraming();
  readRequests(c);
  return true;
}

}  // namespace camera
