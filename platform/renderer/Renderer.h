#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/renderer/InputDispatch.h"
#include "platform/renderer/Mirror.h"
#include "platform/renderer/PageDocumentScreen.h"
#include "platform/renderer/PageMovieScreen.h"
#include "platform/renderer/RendererServer.h"

namespace platform {
class TouchInput;
class Url;
class Window;
}  // namespace platform

namespace platform::renderer {

// A window shown in a browser: the mirror feeds the server's stream and
// pictures, the server's input comes back through InputDispatch, both on
// the main loop. One call starts it all and prints the page's address. A
// file the user sends to another application (OpenInMenu) is saved by the
// browser, which is offered as an application for files of every kind
// ("Browser"): one the app fetches over HTTP is fetched through the app like
// a previewed document; one the app holds is copied (linked where it can)
// into the upload folder and served from there until the renderer ends.
//
// Invariants:
// - Made and used on the main thread of the current loop; the window is
//   held weakly. Destroying it stops the server (its thread joined) and the
//   mirror's flushes.
// - While it runs, the page is the movie screen: movie players prepared
//   meanwhile play on the page (PageMovieScreen), and previewed documents
//   show in the page's frames (PageDocumentScreen).
// - The touch input is the window's one TouchInput, to be shared with a
//   driver (UiDriver's second argument) when a test uses both.
class Renderer {
 public:
  // The name the open-in menu gives the browser.
  static constexpr const char* kBrowserApp = "Browser";

  struct Options {
    std::uint16_t port = 0;  // 0: a free one
    // Where the page's uploads are saved (the sandbox's tmp); must exist.
    std::string uploadFolder;
    // Largest file the page may upload.
    std::size_t maxUpload = 64 * 1024 * 1024;
    // Whether start prints the address on standard output.
    bool printUrl = true;
    // Called on the main loop when the page asks for the other kind of
    // device ("phone" or "tablet"); the page offers it only when set. The
    // host makes the new window and shows it with show().
    std::function<void(const std::string& kind)> switchDevice;
  };

  // Null when the server could not start (the reason is logged).
  static std::unique_ptr<Renderer> start(std::shared_ptr<Window> window, Options options);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Mirrors `window` in place of the one shown: the page draws it at once
  // and its input goes there (a new TouchInput, see touches()).
  void show(std::shared_ptr<Window> window);

  std::string url() const { return server_->url(); }
  RendererServer& server() { return *server_; }
  Mirror& mirror() { return *mirror_; }
  InputDispatch& input() { return *input_; }
  const std::shared_ptr<TouchInput>& touches() const { return touches_; }

 private:
  Renderer() = default;
  // Offers `file` to the page as a named download.
  void handOver(const Url& file);

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // watched by the server's callbacks
  std::uint64_t downloads_ = 0;  // ids handed out for open-in files
  std::string uploadFolder_;
  std::vector<std::string> handedOver_;  // the browser's copies, removed at the end
  std::shared_ptr<TouchInput> touches_;
  std::unique_ptr<Mirror> mirror_;
  std::unique_ptr<InputDispatch> input_;
  std::unique_ptr<RendererServer> server_;
  // Last, so that it goes first: it uses the three above.
  std::shared_ptr<PageMovieScreen> movies_;
  std::shared_ptr<PageDocumentScreen> documents_;
};

}  // namespace platform::renderer
