#include "platform/renderer/RendererServer.h"

#include <evhtp/evhtp.h>
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <fcntl.h>
#include <json/json.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/AsciiLower.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "platform/UrlConnection.h"
#include "platform/renderer/EarlyRefusal.h"
#include "platform/renderer/InputBatch.h"
#include "platform/renderer/LatestImageStore.h"
#include "platform/renderer/MessageHistory.h"
#include "platform/renderer/PageFiles.h"
#include "platform/renderer/RequestGuard.h"
#include "platform/renderer/RunToken.h"

namespace platform::renderer {

namespace {

// Every answer, refusals included.
const char kCommonHeaders[] =
    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
// A web view's HTML: drawn without scripts, framed only by the page.
const char kWebPolicy[] = "script-src 'none'; object-src 'none'; frame-ancestors 'self'";
// A download: framed only by the page.
const char kDownloadPolicy[] = "frame-ancestors 'self'";
// A page that stops reading its stream is cut off past this backlog; it
// reconnects and gets a snapshot, so memory stays bounded.
constexpr std::size_t kMaxStreamBacklog = 8 * 1024 * 1024;
// A fetched resource the page reads slower than its server sends is held
// back (its connection suspended) above the high mark of bytes waiting for
// the page, and goes on below the low one, so a slow page costs bounded
// memory rather than the whole movie.
constexpr std::size_t kRelayHighMark = 2 * 1024 * 1024;
constexpr std::size_t kRelayLowMark = 512 * 1024;
// How often held-back fetches look whether the page caught up.
constexpr timeval kRelayCheck{0, 10 * 1000};

template <class Function>
evhtp_hook asHook(Function* function) {
  return reinterpret_cast<evhtp_hook>(reinterpret_cast<void (*)()>(function));
}

void addHeader(evhtp_request_t* request, const char* name, const std::string& value) {
  evhtp_headers_add_header(request->headers_out, evhtp_header_new(name, value.c_str(), 1, 1));
}

void addCommonHeaders(evhtp_request_t* request) {
  addHeader(request, "Cache-Control", "no-store");
  addHeader(request, "X-Content-Type-Options", "nosniff");
  addHeader(request, "Referrer-Policy", "no-referrer");
}

void reply(evhtp_request_t* request, unsigned status, const std::string& body = "",
           const std::string& type = "text/plain; charset=utf-8") {
  addCommonHeaders(request);
  if (!body.empty()) {
    addHeader(request, "Content-Type", type);
    evbuffer_add(request->buffer_out, body.data(), body.size());
  }
  evhtp_send_reply(request, static_cast<evhtp_res>(status));
}

const char* queryValue(evhtp_request_t* request, const char* key) {
  if (request->uri == nullptr || request->uri->query == nullptr) return nullptr;
  return evhtp_kv_find(request->uri->query, key);
}

std::string pathOf(evhtp_request_t* request) {
  if (request->uri == nullptr || request->uri->path == nullptr || request->uri->path->full == nullptr) return "";
  return request->uri->path->full;
}

std::optional<std::uint64_t> parseNumber(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

std::string bodyOf(evhtp_request_t* request) {
  const std::size_t length = evbuffer_get_length(request->buffer_in);
  std::string body(length, '\0');
  evbuffer_copyout(request->buffer_in, body.data(), length);
  return body;
}

// An upload keeps its extension when it is a plain one, so previews and
// players that judge by it still can.
std::string safeExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size() || name.size() - dot > 9) return "";
  for (std::size_t i = dot + 1; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
  }
  return name.substr(dot);
}

// Ends a connection whose answer cannot go on. The socket is shut first:
// libevhtp may keep it open a while after the free while its callbacks are
// pending, and the page must see the end at once.
void cut(evhtp_connection_t* connection) {
  const evutil_socket_t fd = bufferevent_getfd(evhtp_connection_get_bev(connection));
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  evhtp_connection_free(connection);
}

// What a relayed answer is sent as: the origin's type, unless it names none
// or only "bytes" (a device's server may call every file that) and the app
// knows better; a browser then shows a PDF or picture it would otherwise
// only offer to save.
std::string typeOf(const std::optional<std::string>& answered, const std::string& known) {
  const std::string type = answered ? asciiLower(answered->substr(0, answered->find(';'))) : "";
  const bool unnamed = type.empty() || type == "application/octet-stream" || type == "binary/octet-stream";
  if (unnamed && !known.empty()) return known;
  return answered.value_or("application/octet-stream");
}

// A download's header: the name as the browser saves it, in full as UTF-8
// and, for old readers, as ASCII with anything that could break the header
// or a path replaced.
std::string attachment(const std::string& name) {
  std::string plain;
  std::string encoded;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    const bool safe = std::isalnum(c) || c == '.' || c == '-' || c == '_';
    plain += safe || c == ' ' ? char(c) : '_';
    if (safe) {
      encoded += char(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  if (plain.empty()) plain = encoded = "download";
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

bool isFontName(const std::string& name) { return name == "DejaVuSans.ttf" || name == "DejaVuSans-Bold.ttf"; }

// The page's own origins, by either name of the loopback address.
std::string pageOrigins(std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  return "http://127.0.0.1" + suffix + " http://localhost" + suffix;
}

// The page: its own files only, movies and frames from the resource
// origin too, and no one may frame it.
std::string pagePolicy(const std::string& resourceOrigin) {
  return "default-src 'self'; media-src 'self' " + resourceOrigin + "; frame-src 'self' " + resourceOrigin +
         "; connect-src 'self' " + resourceOrigin + "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

// A device's file as the resource origin serves it: never a script, and
// framed only by the page. Anything but a PDF is sandboxed too (no script,
// an origin of its own); a PDF is not, as the browser's viewer refuses a
// sandboxed frame.
std::string resourcePolicy(const std::string& type, std::uint16_t pagePort) {
  const std::string policy = "script-src 'none'; frame-ancestors " + pageOrigins(pagePort);
  if (asciiLower(type.substr(0, type.find(';'))) == "application/pdf") return policy;
  return "sandbox; " + policy + "; object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace

struct RendererServer::State : std::enable_shared_from_this<State> {
  // One registered /media, /doc or /web resource.
  struct Resource {
    std::optional<UrlRequest> request;
    std::string bytes;
    std::string contentType;
    std::string filePath;  // a file on disk, sent as it is
    std::string fileName;
  };

  // A fetch through the app's UrlConnection, streamed back to one request.
  struct Relay {
    evhtp_request_t* request = nullptr;  // loop thread; null once the request ended
    bool started = false;                // loop thread
    std::atomic<bool> gone{false};
    // Set before the fetch starts, constant after.
    std::string contentType;  // the app's, for an answer that names none
    std::string disposition;  // replaces the answer's, for a download
    std::uint16_t pagePort = 0;  // a device's file: its policy names the page's origins
    // Main thread. Weak: the connection keeps itself alive until it ended,
    // and its handlers hold this relay.
    std::weak_ptr<UrlConnection> connection;
    // Bytes handed to the loop thread and not yet in the page's output,
    // and that output as the loop thread last saw it.
    std::atomic<std::size_t> inFlight{0};
    std::atomic<std::size_t> backlog{0};
    // Set on main when it suspends the connection, cleared by the loop
    // thread when it asks main to resume.
    std::atomic<bool> held{false};
  };

  // An upload under way: its file, open from the head on, gets each piece
  // of the body as it arrives.
  struct Upload {
    int fd = -1;  // -1: the file could not be made
    std::string file;  // the generated name
    std::string path;
    std::string name;  // as the page gave it
    std::string type;
    std::size_t received = 0;
    bool failed = false;  // a write failed: the rest is discarded
  };

  State(Options givenOptions, Callbacks givenCallbacks)
      : options(std::move(givenOptions)), callbacks(std::move(givenCallbacks)), history(kHistory) {}

  const Options options;
  const Callbacks callbacks;

  // Set by start before the thread runs, constant after.
  std::weak_ptr<MainLoop> mainLoop;
  std::optional<RunToken> token;
  std::optional<RequestGuard> guard;
  std::uint16_t port = 0;
  // The resource origin: a listener of its own, so that a device's bytes
  // never share the page's origin, with a token of its own, so that they
  // never see the page's.
  std::optional<RunToken> resourceToken;
  std::optional<RequestGuard> resourceGuard;
  std::uint16_t resourcePort = 0;
  event_base* base = nullptr;
  evhtp_t* htp = nullptr;
  evhtp_t* resourceHtp = nullptr;
  event* wake = nullptr;
  event* relayCheck = nullptr;
  int wakeFd = -1;
  std::thread thread;

  std::atomic<bool> running{false};

  std::mutex tasksMutex;  // guards tasks and accepting
  std::deque<std::function<void()>> tasks;
  bool accepting = false;

  LatestImageStore images;

  std::mutex resourcesMutex;
  std::map<std::pair<ResourceKind, std::string>, Resource> resources;

  // Loop thread only.
  MessageHistory history;
  std::set<evhtp_request_t*> streams;
  std::set<evhtp_connection_t*> connections;
  EarlyRefusal::Live refusals;
  std::map<evhtp_request_t*, std::shared_ptr<Relay>> relays;
  std::map<evhtp_request_t*, Upload> uploads;
  std::map<std::string, std::string> fonts;

  // Main thread only: the fetches under way, cancelled by stop.
  std::vector<std::weak_ptr<UrlConnection>> fetches;

  // Any thread: runs `task` on the loop thread; dropped once stopping. The
  // last task, `finalTask`, closes the queue with it, so nothing runs after
  // it.
  void execute(std::function<void()> task, bool finalTask = false) {
    std::lock_guard<std::mutex> lock(tasksMutex);
    if (!accepting) return;
    accepting = !finalTask;
    tasks.push_back(std::move(task));
    const std::uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {
      // The counter is saturated only when the loop has not run for ages;
      // the queued task runs with the next wake.
    }
  }

  // Any thread: runs `task` on the main loop while the server runs.
  void onMain(std::function<void()> task) {
    if (!running) return;
    std::shared_ptr<MainLoop> loop = mainLoop.lock();
    if (!loop) return;
    std::weak_ptr<State> weak = weak_from_this();
    loop->post([weak, task = std::move(task)] {
      std::shared_ptr<State> self = weak.lock();
      if (self && self->running) task();
    });
  }

  static void onWake(evutil_socket_t fd, short, void* arg) {
    auto* self = static_cast<State*>(arg);
    std::uint64_t count = 0;
    if (read(fd, &count, sizeof count) < 0) return;
    std::deque<std::function<void()>> pass;
    {
      std::lock_guard<std::mutex> lock(self->tasksMutex);
      pass.swap(self->tasks);
    }
    for (auto& task : pass) task();
  }

  // Ends every connection and the listener; loop thread, from stop.
  void shutDown() {
    std::vector<evhtp_connection_t*> open(connections.begin(), connections.end());
    for (evhtp_connection_t* connection : open) evhtp_connection_free(connection);
    connections.clear();
    streams.clear();
    relays.clear();
    while (!uploads.empty()) dropUpload(uploads.begin());
    EarlyRefusal::endAll(refusals);
    freeListeners();
    event_del(wake);
    event_del(relayCheck);
    event_base_loopbreak(base);
  }

  void freeListeners() {
    for (evhtp_t** listener : {&htp, &resourceHtp}) {
      if (*listener == nullptr) continue;
      if ((*listener)->server != nullptr) evhtp_unbind_socket(*listener);
      evhtp_free(*listener);
      *listener = nullptr;
    }
  }

  // --- connections and the checks on a request's head

  bool onResourceOrigin(evhtp_request_t* request) const {
    return resourceHtp != nullptr && evhtp_request_get_connection(request)->htp == resourceHtp;
  }

  static evhtp_res onAccept(evhtp_connection_t* connection, void* arg) {
    auto* self = static_cast<State*>(arg);
    self->connections.insert(connection);
    evhtp_connection_set_hook(connection, evhtp_hook_on_connection_fini, asHook(&onConnectionEnd), self);
    evhtp_connection_set_hook(connection, evhtp_hook_on_headers, asHook(&onHeaders), self);
    return EVHTP_RES_OK;
  }

  static evhtp_res onConnectionEnd(evhtp_connection_t* connection, void* arg) {
    static_cast<State*>(arg)->connections.erase(connection);
    return EVHTP_RES_OK;
  }

  static evhtp_res onHeaders(evhtp_request_t* request, evhtp_headers_t*, void* arg) {
    auto* self = static_cast<State*>(arg);
    RequestFacts facts;
    facts.host = evhtp_header_find(request->headers_in, "Host");
    evhtp_kvs_for_each(
        request->headers_in,
        [](evhtp_kv_t* header, void* count) {
          if (strcasecmp(header->key, "Host") == 0) ++*static_cast<int*>(count);
          return 0;
        },
        &facts.hosts);
    facts.origin = evhtp_header_find(request->headers_in, "Origin");
    facts.token = queryValue(request, "t");
    facts.post = evhtp_request_get_method(request) == htp_method_POST;
    facts.contentLength = parseNumber(evhtp_header_find(request->headers_in, "Content-Length"));
    const RequestGuard& guard = self->onResourceOrigin(request) ? *self->resourceGuard : *self->guard;
    const unsigned status = guard.refusal(facts, self->capFor(request));
    if (status != 0) return self->refuse(request, status);
    if (facts.post && !self->onResourceOrigin(request) && pathOf(request) == "/upload") {
      self->beginUpload(request);
      return EVHTP_RES_OK;
    }
    // A body without an announced length (chunked) is held to the cap as
    // it arrives.
    evhtp_request_set_hook(request, evhtp_hook_on_read, asHook(&onBody), self);
    return EVHTP_RES_OK;
  }

  // --- uploads, written to their file as they arrive

  // Loop thread: the file an upload goes to from its first byte on. One
  // that could not be opened discards its body and is answered 500.
  void beginUpload(evhtp_request_t* request) {
    const char* givenName = evhtp_header_find(request->headers_in, "X-File-Name");
    const char* givenType = evhtp_header_find(request->headers_in, "Content-Type");
    Upload upload;
    upload.name = givenName != nullptr ? Url::unescape(givenName).value_or("") : "";
    upload.type = givenType != nullptr ? givenType : "application/octet-stream";
    if (const std::optional<RunToken> random = RunToken::draw()) {
      upload.file = "upload-" + random->text() + safeExtension(upload.name);
      upload.path = options.uploadFolder + "/" + upload.file;
      upload.fd = open(upload.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    uploads[request] = std::move(upload);
    evhtp_request_set_hook(request, evhtp_hook_on_read, asHook(&onUploadBody), this);
    evhtp_request_set_hook(request, evhtp_hook_on_request_fini, asHook(&onUploadEnd), this);
  }

  // Each piece goes to the file and leaves memory; past the cap the file is
  // removed and the rest refused.
  static evhtp_res onUploadBody(evhtp_request_t* request, evbuffer* piece, void* arg) {
    auto* self = static_cast<State*>(arg);
    auto found = self->uploads.find(request);
    if (found == self->uploads.end()) return EVHTP_RES_OK;
    Upload& upload = found->second;
    const std::size_t length = evbuffer_get_length(piece);
    if (upload.received + length > self->options.maxBody) {
      self->dropUpload(found);
      return self->refuse(request, 413);
    }
    upload.received += length;
    while (upload.fd >= 0 && !upload.failed && evbuffer_get_length(piece) > 0) {
      upload.failed = evbuffer_write(piece, upload.fd) <= 0;
    }
    evbuffer_drain(piece, evbuffer_get_length(piece));
    return EVHTP_RES_OK;
  }

  // An upload that ends without its answer (the client cut it, the server
  // stops) leaves no file.
  static evhtp_res onUploadEnd(evhtp_request_t* request, void* arg) {
    auto* self = static_cast<State*>(arg);
    auto found = self->uploads.find(request);
    if (found != self->uploads.end()) self->dropUpload(found);
    return EVHTP_RES_OK;
  }

  void dropUpload(std::map<evhtp_request_t*, Upload>::iterator upload) {
    if (upload->second.fd >= 0) {
      close(upload->second.fd);
      unlink(upload->second.path.c_str());
    }
    uploads.erase(upload);
  }

  static evhtp_res onBody(evhtp_request_t* request, evbuffer* piece, void* arg) {
    auto* self = static_cast<State*>(arg);
    if (evbuffer_get_length(request->buffer_in) + evbuffer_get_length(piece) <= self->capFor(request)) {
      return EVHTP_RES_OK;
    }
    return self->refuse(request, 413);
  }

  // Answers `status` and closes without reading the rest.
  evhtp_res refuse(evhtp_request_t* request, unsigned status) {
    evhtp_connection_t* connection = evhtp_request_get_connection(request);
    connections.erase(connection);
    EarlyRefusal::start(evhtp_connection_take_ownership(connection), status, kCommonHeaders, refusals);
    return EVHTP_RES_ERROR;  // libevhtp lets the connection go, not the socket
  }

  std::size_t capFor(evhtp_request_t* request) const {
    return pathOf(request) == "/upload" ? options.maxBody : options.maxInput;
  }

  // --- routes

  static void onRequest(evhtp_request_t* request, void* arg) { static_cast<State*>(arg)->route(request); }

  void route(evhtp_request_t* request) {
    const std::string path = pathOf(request);
    const bool post = evhtp_request_get_method(request) == htp_method_POST;
    const bool get = evhtp_request_get_method(request) == htp_method_GET;
    auto under = [&path](const char* prefix) { return path.compare(0, std::strlen(prefix), prefix) == 0; };
    if (onResourceOrigin(request)) {
      if (!get) return reply(request, 405);
      if (under("/media/")) return resource(request, ResourceKind::kMedia, Url::unescape(path.substr(7)));
      if (under("/doc/")) return resource(request, ResourceKind::kDocument, Url::unescape(path.substr(5)));
      return reply(request, 404);
    }
    if (post) {
      if (evbuffer_get_length(request->buffer_in) > capFor(request)) return reply(request, 413);
      if (path == "/input") return input(request);
      if (path == "/upload") return upload(request);
      return reply(request, under("/") ? 405 : 404);
    }
    if (!get) return reply(request, 405);
    if (path == "/") return pageFile(request, "index.html");
    if (under("/page/")) return pageFile(request, path.substr(6));
    if (under("/fonts/")) return font(request, path.substr(7));
    if (path == "/events") return events(request);
    if (under("/img/")) return image(request, path.substr(5));
    if (under("/web/")) return resource(request, ResourceKind::kWeb, Url::unescape(path.substr(5)));
    if (under("/download/")) return resource(request, ResourceKind::kDownload, Url::unescape(path.substr(10)));
    reply(request, 404);
  }

  void pageFile(evhtp_request_t* request, const std::string& name) {
    const PageFile* file = findPageFile(name);
    if (file == nullptr) return reply(request, 404);
    std::string body(reinterpret_cast<const char*>(file->bytes), file->size);
    if (name == "index.html") {
      addHeader(request, "Content-Security-Policy", pagePolicy(resourceOrigin()));
      // The page's own files need the token too: its links carry a mark
      // for it. Movies and documents come from the resource origin. The
      // page refuses a file over the upload cap before sending it.
      const std::pair<std::string, std::string> marks[] = {
          {"@TOKEN@", token->text()},
          {"@RESOURCES@", resourceOrigin()},
          {"@RESOURCE_TOKEN@", resourceToken->text()},
          {"@UPLOAD_CAP@", std::to_string(options.maxBody)}};
      for (const auto& [mark, value] : marks) {
        for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + value.size())) {
          body.replace(at, mark.size(), value);
        }
      }
    }
    reply(request, 200, body, contentTypeOf(name));
  }

  std::string resourceOrigin() const { return "http://127.0.0.1:" + std::to_string(resourcePort); }

  void font(evhtp_request_t* request, const std::string& name) {
    if (!isFontName(name)) return reply(request, 404);
    auto cached = fonts.find(name);
    if (cached == fonts.end()) {
      const std::string folder =
          options.fontFolder.empty() ? "/usr/share/fonts/truetype/dejavu" : options.fontFolder;
      std::ifstream in(folder + "/" + name, std::ios::binary);
      if (!in) return reply(request, 404);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      cached = fonts.emplace(name, bytes.str()).first;
    }
    reply(request, 200, cached->second, "font/ttf");
  }

  void input(evhtp_request_t* request) {
    std::string body = bodyOf(request);
    if (!InputBatch::parse(body)) return reply(request, 400);
    onMain([this, body = std::move(body)] {
      if (callbacks.input) callbacks.input(body);
    });
    reply(request, 204);
  }

  // The whole body is in the file: it is closed and the app told.
  void upload(evhtp_request_t* request) {
    auto found = uploads.find(request);
    if (found == uploads.end()) return reply(request, 500);
    Upload upload = std::move(found->second);
    uploads.erase(found);
    const bool closed = upload.fd >= 0 && close(upload.fd) == 0;
    if (!closed || upload.failed) {
      if (upload.fd >= 0) unlink(upload.path.c_str());
      return reply(request, 500);
    }
    onMain([this, path = upload.path, name = upload.name, type = upload.type] {
      if (callbacks.uploaded) callbacks.uploaded(path, name, type);
    });
    Json::Value answer;
    answer["file"] = upload.file;
    reply(request, 201, Json::writeString(Json::StreamWriterBuilder(), answer), "application/json");
  }

  void image(evhtp_request_t* request, const std::string& rest) {
    const std::size_t slash = rest.find('/');
    const std::optional<std::uint64_t> view = parseNumber(rest.substr(0, slash).c_str());
    if (!view || slash == std::string::npos || !parseNumber(rest.substr(slash + 1).c_str())) {
      return reply(request, 404);
    }
    std::optional<LatestImageStore::Picture> picture = images.newest(*view);
    if (!picture) return reply(request, 404);
    addCommonHeaders(request);
    addHeader(request, "Content-Type", picture->contentType);
    addHeader(request, "X-Generation", std::to_string(picture->generation));
    // The bytes are sent by reference; the buffer holds the picture alive
    // until they left, so a replaced picture is freed once sent.
    auto* held = new std::shared_ptr<const std::string>(picture->bytes);
    evbuffer_add_reference(
        request->buffer_out, (*held)->data(), (*held)->size(),
        [](const void*, size_t, void* extra) { delete static_cast<std::shared_ptr<const std::string>*>(extra); },
        held);
    evhtp_send_reply(request, EVHTP_RES_OK);
  }

  // --- the stream of mirror messages

  static std::string eventText(std::uint64_t number, const std::string& json) {
    std::string text = "id: " + std::to_string(number) + "\n";
    std::size_t start = 0;
    while (start <= json.size()) {
      std::size_t end = json.find('\n', start);
      if (end == std::string::npos) end = json.size();
      text += "data: " + json.substr(start, end - start) + "\n";
      start = end + 1;
    }
    return text + "\n";
  }

  void send(evhtp_request_t* stream, const std::string& text) {
    evbuffer* piece = evbuffer_new();
    evbuffer_add(piece, text.data(), text.size());
    evhtp_send_reply_chunk(stream, piece);
    evbuffer_free(piece);
  }

  static evhtp_res onStreamEnd(evhtp_request_t* request, void* arg) {
    static_cast<State*>(arg)->streams.erase(request);
    return EVHTP_RES_OK;
  }

  void events(evhtp_request_t* request) {
    const char* lastText = queryValue(request, "last");
    const std::optional<std::uint64_t> last = parseNumber(lastText);
    addCommonHeaders(request);
    addHeader(request, "Content-Type", "text/event-stream");
    evhtp_request_set_hook(request, evhtp_hook_on_request_fini, asHook(&onStreamEnd), this);
    evhtp_send_reply_chunk_start(request, EVHTP_RES_OK);
    streams.insert(request);
    std::optional<std::vector<MessageHistory::Message>> missing;
    if (last) missing = history.after(*last);
    if (!missing) {
      onMain([this] {
        if (callbacks.snapshotRequested) callbacks.snapshotRequested();
      });
      // An opening comment, so the page knows its stream is up.
      send(request, ":\n\n");
      return;
    }
    std::string text = ":\n\n";
    for (const auto& message : *missing) text += eventText(message.first, message.second);
    send(request, text);
  }

  void fanOut(std::uint64_t number, std::string json) {
    const std::string text = eventText(number, json);
    history.add(number, std::move(json));
    std::vector<evhtp_request_t*> open(streams.begin(), streams.end());
    for (evhtp_request_t* stream : open) {
      if (streams.count(stream) == 0) continue;
      evhtp_connection_t* connection = evhtp_request_get_connection(stream);
      const std::size_t backlog = evbuffer_get_length(bufferevent_get_output(evhtp_connection_get_bev(connection)));
      if (backlog > kMaxStreamBacklog) {
        Log::write("renderer: a page " + std::to_string(backlog) + " bytes behind on its stream is cut off");
        streams.erase(stream);
        cut(connection);
        continue;
      }
      send(stream, text);
    }
  }

  // --- fetched resources

  void resource(evhtp_request_t* request, ResourceKind kind, const std::optional<std::string>& id) {
    if (!id) return reply(request, 404);
    Resource found;
    {
      std::lock_guard<std::mutex> lock(resourcesMutex);
      auto entry = resources.find({kind, *id});
      if (entry == resources.end()) return reply(request, 404);
      found = entry->second;
    }
    const bool device = kind == ResourceKind::kMedia || kind == ResourceKind::kDocument;
    // The page may read what it shows (the resource origin is another).
    const char* origin = evhtp_header_find(request->headers_in, "Origin");
    if (device && origin != nullptr && guard->originAllowed(origin)) {
      addHeader(request, "Access-Control-Allow-Origin", origin);
      addHeader(request, "Vary", "Origin");
    }
    if (!device) addHeader(request, "Content-Security-Policy", kind == ResourceKind::kWeb ? kWebPolicy : kDownloadPolicy);
    if (!found.filePath.empty()) return sendFile(request, kind, found);
    if (!found.request) {
      if (device) addHeader(request, "Content-Security-Policy", resourcePolicy(found.contentType, port));
      return reply(request, 200, found.bytes, found.contentType);
    }
    UrlRequest fetch = *found.request;
    if (const char* range = evhtp_header_find(request->headers_in, "Range")) {
      fetch.headers.erase(std::remove_if(fetch.headers.begin(), fetch.headers.end(),
                                         [](const auto& header) { return asciiLower(header.first) == "range"; }),
                          fetch.headers.end());
      fetch.headers.emplace_back("Range", range);
    }
    auto relay = std::make_shared<Relay>();
    relay->request = request;
    relay->contentType = found.contentType;
    if (device) relay->pagePort = port;
    if (kind == ResourceKind::kDownload) relay->disposition = attachment(fetch.url.lastComponent());
    relays[request] = relay;
    evhtp_request_set_hook(request, evhtp_hook_on_request_fini, asHook(&onRelayEnd), this);
    onMain([this, relay, fetch = std::move(fetch)]() mutable { startFetch(relay, std::move(fetch)); });
  }

  // Loop thread. The bytes go from the file to the socket by the kernel
  // where it can: a large file never sits in memory.
  static void sendFile(evhtp_request_t* request, ResourceKind kind, const Resource& found) {
    const int fd = open(found.filePath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      if (fd >= 0) close(fd);
      return reply(request, 404);
    }
    if (info.st_size > 0 && evbuffer_add_file(request->buffer_out, fd, 0, info.st_size) != 0) {
      close(fd);
      return reply(request, 500);
    }
    if (info.st_size == 0) close(fd);
    addCommonHeaders(request);
    addHeader(request, "Content-Type", "application/octet-stream");
    if (kind == ResourceKind::kDownload) addHeader(request, "Content-Disposition", attachment(found.fileName));
    evhtp_send_reply(request, EVHTP_RES_OK);
  }

  static evhtp_res onRelayEnd(evhtp_request_t* request, void* arg) {
    auto* self = static_cast<State*>(arg);
    auto found = self->relays.find(request);
    if (found != self->relays.end()) {
      std::shared_ptr<Relay> relay = found->second;
      relay->request = nullptr;
      relay->gone = true;
      self->relays.erase(found);
      // A held-back fetch sends no news that would end it.
      self->onMain([relay] {
        if (auto connection = relay->connection.lock()) connection->cancel();
      });
    }
    return EVHTP_RES_OK;
  }

  static std::size_t outputOf(evhtp_request_t* request) {
    return evbuffer_get_length(bufferevent_get_output(evhtp_connection_get_bev(evhtp_request_get_connection(request))));
  }

  // Loop thread: held-back fetches whose page caught up go on; the check
  // comes again while any is held.
  void checkRelays() {
    bool waiting = false;
    for (auto& [request, relay] : relays) {
      if (!relay->held) continue;
      relay->backlog = outputOf(request);
      if (relay->backlog + relay->inFlight > kRelayLowMark) {
        waiting = true;
        continue;
      }
      relay->held = false;
      onMain([relay = relay] {
        if (auto connection = relay->connection.lock()) connection->resume();
      });
    }
    if (waiting && !evtimer_pending(relayCheck, nullptr)) evtimer_add(relayCheck, &kRelayCheck);
  }

  static void onRelayCheck(evutil_socket_t, short, void* arg) { static_cast<State*>(arg)->checkRelays(); }

  // Main thread, after a piece went to the loop thread.
  void holdBackIfBehind(const std::shared_ptr<Relay>& relay) {
    if (relay->held || relay->backlog + relay->inFlight <= kRelayHighMark) return;
    auto connection = relay->connection.lock();
    if (!connection) return;
    connection->suspend();
    relay->held = true;
    std::weak_ptr<State> weak = weak_from_this();
    execute([weak] {
      if (auto self = weak.lock()) self->checkRelays();
    });
  }

  // Main thread.
  void startFetch(const std::shared_ptr<Relay>& relay, UrlRequest fetch) {
    if (relay->gone) return;
    std::weak_ptr<State> weak = weak_from_this();
    // Each piece of news goes to the loop thread; a request that ended
    // there cancels the fetch at its next news.
    auto toLoop = [weak, relay](std::function<void(evhtp_request_t*)> step) {
      std::shared_ptr<State> self = weak.lock();
      if (!self || relay->gone || !self->running) {
        if (auto connection = relay->connection.lock()) connection->cancel();
        return;
      }
      self->execute([relay, step = std::move(step)] {
        if (relay->request != nullptr) step(relay->request);
      });
    };
    UrlConnectionHandlers handlers;
    handlers.response = [toLoop, relay](const UrlResponse& response) {
      std::vector<std::pair<std::string, std::string>> kept;
      for (const char* name : {"Content-Length", "Content-Range", "Accept-Ranges", "Last-Modified", "ETag"}) {
        if (auto value = response.header(name)) kept.emplace_back(name, *value);
      }
      const std::string type = typeOf(response.header("Content-Type"), relay->contentType);
      kept.emplace_back("Content-Type", type);
      if (relay->pagePort != 0) kept.emplace_back("Content-Security-Policy", resourcePolicy(type, relay->pagePort));
      if (!relay->disposition.empty()) {
        kept.emplace_back("Content-Disposition", relay->disposition);
      } else if (auto value = response.header("Content-Disposition")) {
        kept.emplace_back("Content-Disposition", *value);
      }
      const int status = response.status;
      toLoop([relay, status, kept](evhtp_request_t* request) {
        bool sized = false;
        for (const auto& [name, value] : kept) {
          addHeader(request, name.c_str(), value);
          sized = sized || name == "Content-Length";
        }
        addCommonHeaders(request);
        relay->started = true;
        // With a length the answer is sent as is; without one, chunked.
        if (sized) {
          evhtp_send_reply_start(request, static_cast<evhtp_res>(status));
        } else {
          evhtp_send_reply_chunk_start(request, static_cast<evhtp_res>(status));
        }
      });
    };
    handlers.data = [weak, toLoop, relay](const std::string& piece) {
      relay->inFlight += piece.size();
      toLoop([relay, piece](evhtp_request_t* request) {
        evbuffer* buffer = evbuffer_new();
        evbuffer_add(buffer, piece.data(), piece.size());
        if (request->flags & EVHTP_REQ_FLAG_CHUNKED) {
          evhtp_send_reply_chunk(request, buffer);
        } else {
          evhtp_send_reply_body(request, buffer);
        }
        evbuffer_free(buffer);
        relay->inFlight -= piece.size();
        relay->backlog = outputOf(request);
      });
      if (auto self = weak.lock()) self->holdBackIfBehind(relay);
    };
    handlers.finish = [toLoop](void) {
      toLoop([](evhtp_request_t* request) {
        if (request->flags & EVHTP_REQ_FLAG_CHUNKED) {
          evhtp_send_reply_chunk_end(request);
        } else {
          evhtp_send_reply_end(request);
        }
      });
    };
    handlers.fail = [toLoop, relay](const UrlError&) {
      toLoop([relay](evhtp_request_t* request) {
        if (!relay->started) return reply(request, 502);
        // Part of the answer left already: only a cut connection tells the
        // page it is short.
        cut(evhtp_request_get_connection(request));
      });
    };
    auto connection = UrlConnection::start(std::move(fetch), std::move(handlers));
    relay->connection = connection;
    fetches.erase(std::remove_if(fetches.begin(), fetches.end(), [](const auto& f) { return f.expired(); }),
                  fetches.end());
    fetches.push_back(connection);
  }
};

RendererServer::RendererServer(Options options, Callbacks callbacks)
    : state_(std::make_shared<State>(std::move(options), std::move(callbacks))) {}

RendererServer::~RendererServer() { stop(); }

namespace {

// Binds `htp` to 127.0.0.1:`port` (0: a free one); the port bound, 0 when
// it could not be.
std::uint16_t listenOn(evhtp_t* htp, std::uint16_t port) {
  if (evhtp_bind_socket(htp, "ipv4:127.0.0.1", port, 128) != 0 || htp->server == nullptr) return 0;
  const evutil_socket_t fd = evconnlistener_get_fd(htp->server);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  const int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return ntohs(address.sin_port);
}

}  // namespace

bool RendererServer::start() {
  State& s = *state_;
  if (s.base != nullptr) return false;
  s.mainLoop = MainLoop::current();
  s.token = RunToken::draw();
  s.resourceToken = RunToken::draw();
  if (!s.token || !s.resourceToken) {
    Log::write("renderer: no random bytes for the token");
    return false;
  }
  s.base = event_base_new();
  s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.htp = s.base != nullptr ? evhtp_new(s.base, nullptr) : nullptr;
  s.resourceHtp = s.base != nullptr ? evhtp_new(s.base, nullptr) : nullptr;
  if (s.htp == nullptr || s.resourceHtp == nullptr || s.wakeFd < 0) {
    Log::write("renderer: no event base");
    stop();
    return false;
  }
  for (evhtp_t* listener : {s.htp, s.resourceHtp}) {
    // Each route's cap is held by the server itself, for bodies without an
    // announced length as they arrive (State::onBody): libevhtp's own
    // limit would only close the connection, without an answer.
    evhtp_set_max_body_size(listener, 0);
    evhtp_enable_flag(listener, EVHTP_FLAG_ENABLE_NODELAY);
    evhtp_set_post_accept_cb(listener, &State::onAccept, &s);
    evhtp_set_gencb(listener, &State::onRequest, &s);
  }
  s.port = listenOn(s.htp, s.options.port);
  s.resourcePort = s.port != 0 ? listenOn(s.resourceHtp, 0) : 0;
  if (s.port == 0 || s.resourcePort == 0) {
    Log::write("renderer: cannot listen on 127.0.0.1:" + std::to_string(s.options.port));
    stop();
    return false;
  }
  s.guard.emplace(*s.token, s.port);
  s.resourceGuard.emplace(*s.resourceToken, s.resourcePort);
  s.wake = event_new(s.base, s.wakeFd, EV_READ | EV_PERSIST, &State::onWake, &s);
  event_add(s.wake, nullptr);
  s.relayCheck = evtimer_new(s.base, &State::onRelayCheck, &s);
  {
    std::lock_guard<std::mutex> lock(s.tasksMutex);
    s.accepting = true;
  }
  s.running = true;
  s.thread = std::thread([base = s.base] {
    event_base_loop(base, EVLOOP_NO_EXIT_ON_EMPTY);
    // libevent frees a bufferevent freed from its own callback on the next
    // pass; the pass after the stop lets those go.
    event_base_loop(base, EVLOOP_NONBLOCK);
  });
  Log::write("renderer: " + url());
  return true;
}

void RendererServer::stop() {
  State& s = *state_;
  s.running = false;
  if (s.thread.joinable()) {
    s.execute([&s] { s.shutDown(); }, true);
    s.thread.join();
    s.tasks.clear();
  } else {
    s.freeListeners();
  }
  if (s.wake != nullptr) event_free(s.wake);
  s.wake = nullptr;
  if (s.relayCheck != nullptr) event_free(s.relayCheck);
  s.relayCheck = nullptr;
  // Fetches the loop no longer hears of, held back ones included.
  for (const auto& fetch : s.fetches) {
    if (auto connection = fetch.lock()) connection->cancel();
  }
  s.fetches.clear();
  if (s.wakeFd >= 0) close(s.wakeFd);
  s.wakeFd = -1;
  if (s.base != nullptr) event_base_free(s.base);
  s.base = nullptr;
}

std::uint16_t RendererServer::port() const { return state_->port; }

std::string RendererServer::token() const { return state_->token ? state_->token->text() : ""; }

std::uint16_t RendererServer::resourcePort() const { return state_->resourcePort; }

std::string RendererServer::resourceToken() const { return state_->resourceToken ? state_->resourceToken->text() : ""; }

std::string RendererServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/?t=" + token();
}

void RendererServer::publish(std::uint64_t number, std::string json) {
  std::weak_ptr<State> weak = state_;
  state_->execute([weak, number, json = std::move(json)]() mutable {
    if (auto self = weak.lock()) self->fanOut(number, std::move(json));
  });
}

void RendererServer::putImage(std::uint64_t viewId, std::uint64_t generation, std::string bytes,
                              std::string contentType) {
  state_->images.put(viewId, generation, std::move(bytes), std::move(contentType));
}

void RendererServer::removeImage(std::uint64_t viewId) { state_->images.remove(viewId); }

const LatestImageStore& RendererServer::images() const { return state_->images; }

void RendererServer::registerFetch(ResourceKind kind, const std::string& id, UrlRequest request,
                                   std::string contentType) {
  std::lock_guard<std::mutex> lock(state_->resourcesMutex);
  state_->resources.insert_or_assign({kind, id}, State::Resource{std::move(request), "", std::move(contentType), "", ""});
}

void RendererServer::registerBytes(ResourceKind kind, const std::string& id, std::string bytes,
                                   std::string contentType) {
  std::lock_guard<std::mutex> lock(state_->resourcesMutex);
  state_->resources.insert_or_assign({kind, id},
                                     State::Resource{std::nullopt, std::move(bytes), std::move(contentType), "", ""});
}

void RendererServer::registerFile(ResourceKind kind, const std::string& id, std::string path, std::string name) {
  State::Resource resource;
  resource.filePath = std::move(path);
  resource.fileName = std::move(name);
  std::lock_guard<std::mutex> lock(state_->resourcesMutex);
  state_->resources.insert_or_assign({kind, id}, std::move(resource));
}

void RendererServer::unregister(ResourceKind kind, const std::string& id) {
  std::lock_guard<std::mutex> lock(state_->resourcesMutex);
  state_->resources.erase({kind, id});
}

}  // namespace platform::renderer
