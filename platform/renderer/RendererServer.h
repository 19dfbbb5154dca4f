#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/UrlRequest.h"
#include "platform/renderer/LatestImageStore.h"

namespace platform::renderer {

// The renderer's local web server: the page that draws the view tree, its
// files and fonts, the stream of mirror messages, the input coming back,
// the newest picture of each image view, the bytes of movies, documents
// and web pages the app fetches, and file uploads.
//
// Routes (each needs the run's token as the query parameter t):
//   GET  /                      the page
//   GET  /page/<file>           its scripts and style sheets
//   GET  /fonts/<name>.ttf      the font table's files
//   GET  /events[?last=<n>]     server-sent events, one mirror message each
//   POST /input                 one JSON input batch
//   GET  /img/<view>/<gen>      the newest picture of a view (X-Generation)
//   GET  /web/<id>              the registered web page, without scripts
//   GET  /download/<id>         the registered file as an attachment, named
//                               after the last part of its URL's path (a
//                               file on disk: the name it was given)
//   POST /upload                the body is the file, X-File-Name its name
//                               (percent-encoded); saved 0600 in the upload
//                               folder under a generated name, answered
//                               201 {"file": <that name>}; the body goes
//                               to the file as it arrives, so memory stays
//                               small whatever its size, and one that does
//                               not complete (cut, over the cap) leaves no
//                               file and calls nothing. The page learns the
//                               cap and refuses a larger file itself.
//
// A device's movies and documents come from a second listener, the
// resource origin (http://127.0.0.1:<resourcePort>), with a token of its
// own (resourceToken) as t:
//   GET  /media/<id>, /doc/<id> the registered resource (Range passed on)
// so no byte from a device runs with the page's origin or sees its token.
// Their answers forbid script and framing by anything but the page, and
// sandbox whatever is not a PDF (the browser's viewer refuses a sandboxed
// frame); the page may read them (CORS for its origin).
//
// The page is served with a policy that admits its own files only (no
// inline script or style element; styles set through element.style work),
// movies and frames from the resource origin, and forbids framing it; web
// views' HTML comes without scripts.
//
// Each event of /events is one message: "id: <number>" and its JSON as
// data. A stream opens with a comment line; a new page applies nothing
// before the snapshot it caused arrives (messages published meanwhile
// reach it too).
//
// Because the page drives the user's devices and files, nothing else on the
// machine may: it listens on 127.0.0.1 only; a request with two Hosts is
// answered 400, a Host other than 127.0.0.1:<port> or localhost:<port> 421,
// a POST from another origin 403, a missing or wrong token 403, a body over
// its route's cap 413 (an announced one at once, a chunked one as soon as
// it passes the cap), an input batch InputBatch does not take 400.
//
// Invariants:
// - The server runs on a thread and event base of its own, never the core's
//   loop. start and stop belong to the main thread; every other call is
//   safe from any thread.
// - start runs at most once; stop (and the destructor) ends the streams,
//   closes the port and joins the thread before returning. After stop no
//   callback is posted any more.
// - Callbacks run on the main loop current when start was called, posted
//   through MainLoop::post; fetches of registered resources start there too.
// - Each image view keeps only its newest picture: memory stays flat
//   whatever the rate of putImage or the pace of the page.
// - A page more than a few MiB behind on its stream (it stopped reading)
//   is cut off; coming back, it catches up or gets a snapshot.
// - publish keeps the last kHistory messages; a page reconnecting with
//   `last` inside them receives the ones it missed, else (and for a new
//   page) snapshotRequested is posted.
class RendererServer {
 public:
  static constexpr std::size_t kHistory = 64;

  struct Callbacks {
    // The mirror publishes a full snapshot with its next number.
    std::function<void()> snapshotRequested;
    // One input batch, as the page sent it (JSON text).
    std::function<void(const std::string& json)> input;
    // A file the page uploaded, saved under a generated name: its path, the
    // name the page gave (untrusted text) and its type.
    std::function<void(const std::string& path, const std::string& name, const std::string& type)> uploaded;
  };

  struct Options {
    // 0: a free port is chosen.
    std::uint16_t port = 0;
    // Where uploads are saved (the sandbox's tmp); must exist.
    std::string uploadFolder;
    // Largest request body accepted (input batches and uploads).
    std::size_t maxBody = 64 * 1024 * 1024;
    // Largest input batch.
    std::size_t maxInput = 256 * 1024;
    // Folder of the DejaVu Sans files; empty: the system's.
    std::string fontFolder;
  };

  // What /media, /doc (both on the resource origin), /web and /download
  // serve for an id.
  enum class ResourceKind { kMedia, kDocument, kWeb, kDownload };

  RendererServer(Options options, Callbacks callbacks);
  ~RendererServer();
  RendererServer(const RendererServer&) = delete;
  RendererServer& operator=(const RendererServer&) = delete;

  // On the main thread of the current loop. False when the port could not
  // be bound or the token not drawn; the reason is logged.
  bool start();
  void stop();

  // 0 before start.
  std::uint16_t port() const;
  // The run's token, 32 hex digits.
  std::string token() const;
  // http://127.0.0.1:<port>/?t=<token>
  std::string url() const;
  // Where /media and /doc are served, and their token (0 and empty before
  // start).
  std::uint16_t resourcePort() const;
  std::string resourceToken() const;

  // Fans one mirror message (one line of JSON) out to every stream.
  void publish(std::uint64_t number, std::string json);

  // The newest encoded picture of an image view; older ones are dropped.
  void putImage(std::uint64_t viewId, std::uint64_t generation, std::string bytes, std::string contentType);
  void removeImage(std::uint64_t viewId);
  // The pictures held now (any thread).
  const LatestImageStore& images() const;

  // A resource fetched through UrlConnection on the main loop with the
  // request given (the app's cookie jar and ports stay inside the app); a
  // Range header of the page is passed on, and so is the answer's status.
  // contentType (when not empty) is what the app knows the file to be,
  // sent when the answer names no type or application/octet-stream.
  void registerFetch(ResourceKind kind, const std::string& id, UrlRequest request, std::string contentType = "");
  // A resource held as bytes (a web view's HTML given as text).
  void registerBytes(ResourceKind kind, const std::string& id, std::string bytes, std::string contentType);
  // A file of this machine sent from disk as it is when asked for (not held
  // in memory), as application/octet-stream; `name` names a download. The
  // caller keeps the file while it is registered; a missing one is a 404.
  void registerFile(ResourceKind kind, const std::string& id, std::string path, std::string name);
  void unregister(ResourceKind kind, const std::string& id);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::renderer
