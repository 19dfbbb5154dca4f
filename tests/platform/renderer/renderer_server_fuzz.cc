// What a page or anything else on the machine may send the renderer: the
// first byte picks the way in.
//   even: the rest is an input batch, parsed (InputBatch) and applied to a
//         screen with a button, a text field and a web view (InputDispatch);
//   odd:  the rest is one connection's bytes to a running RendererServer
//         (its page's port, or with bit 1 set its resource origin's), sent
//         whole, then its answer read until the server closes. "@T",
//         "@R", "@P" and "@Q" in it become the page's token, the resource
//         origin's token, the page's port and the resource origin's, so
//         requests get past the guard.
// Nothing may throw or crash, a batch the parser took applies, and the
// server keeps answering: each connection ends (the server closes it or it
// answered in full) and the page is still served after it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/MainLoop.h"
#include "platform/renderer/InputBatch.h"
#include "platform/renderer/InputDispatch.h"
#include "platform/renderer/RendererServer.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

namespace {

using platform::renderer::InputBatch;
using platform::renderer::InputDispatch;
using platform::renderer::RendererServer;

struct World {
  World() {
    char folder[] = "/tmp/renderer-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    uploads = folder;
    window->addSubview(std::make_shared<platform::Button>(platform::ButtonType::RoundedRect, platform::Rect(20, 20, 120, 40)));
    window->addSubview(std::make_shared<platform::TextField>(platform::Rect(20, 80, 280, 31)));
    window->addSubview(std::make_shared<platform::WebView>(platform::Rect(20, 300, 280, 100)));
    RendererServer::Options options;
    options.uploadFolder = uploads;
    options.maxInput = 4096;
    options.maxBody = 64 * 1024;
    RendererServer::Callbacks callbacks;
    callbacks.input = [this](const std::string& json) { dispatch.apply(json); };
    callbacks.uploaded = [](const std::string& path, const std::string&, const std::string&) {
      std::remove(path.c_str());
    };
    server = std::make_unique<RendererServer>(options, callbacks);
    if (!server->start()) abort();
    server->registerBytes(RendererServer::ResourceKind::kDocument, "d", "<p>doc</p>", "text/html");
    server->registerBytes(RendererServer::ResourceKind::kWeb, "w", "<p>web</p>", "text/html");
    server->putImage(1, 1, "picture", "image/png");
  }

  // One connection: `bytes` sent, our half closed, the answer read until
  // the server closes. None when the server never closed.
  std::optional<std::string> exchange(std::uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) abort();
    // Generous: ctest runs the fuzzers beside the rest of the suite, and a
    // server that never closes still fails, only later.
    const timeval patience{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // The server may close before taking everything (a refusal).
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[16 * 1024];
    ssize_t n = 0;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
      loop->runPending();
    }
    const bool closed = n == 0 || errno == ECONNRESET;
    close(fd);
    loop->runPending();
    if (!closed) return std::nullopt;
    return answer;
  }

  std::string expand(std::string text) const {
    const std::pair<std::string, std::string> marks[] = {
        {"@T", server->token()}, {"@R", server->resourceToken()}, {"@P", std::to_string(server->port())},
        {"@Q", std::to_string(server->resourcePort())}};
    for (const auto& [mark, value] : marks) {
      for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  }

  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::MainLoop> loop = platform::MainLoop::create(clock);
  std::shared_ptr<platform::Window> window = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
  std::shared_ptr<platform::TouchInput> input = std::make_shared<platform::TouchInput>(window);
  std::string uploads;
  InputDispatch dispatch{window, input, "/nonexistent"};
  std::unique_ptr<RendererServer> server;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static World* world = new World;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    const auto batch = InputBatch::parse(rest);
    const std::uint64_t before = world->dispatch.lastSeq();
    const bool applied = world->dispatch.apply(rest);
    if (applied != (batch && batch->seq > before)) abort();
    world->loop->runPending();
    return 0;
  }
  const std::uint16_t port = data[0] & 2 ? world->server->resourcePort() : world->server->port();
  if (!world->exchange(port, world->expand(rest))) abort();
  // Still serving the page.
  const auto page = world->exchange(world->server->port(),
                                    world->expand("GET /?t=@T HTTP/1.1\r\nHost: 127.0.0.1:@P\r\nConnection: close\r\n\r\n"));
  if (!page || page->compare(0, 12, "HTTP/1.1 200") != 0) abort();
  return 0;
}
