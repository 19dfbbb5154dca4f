#include "platform/renderer/Renderer.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/UrlRequest.h"
#include "platform/ui/OpenInMenu.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/Window.h"

namespace platform::renderer {

std::unique_ptr<Renderer> Renderer::start(std::shared_ptr<Window> window, Options options) {
  std::unique_ptr<Renderer> renderer(new Renderer());
  Renderer* self = renderer.get();
  self->touches_ = std::make_shared<TouchInput>(window);
  self->input_ = std::make_unique<InputDispatch>(window, self->touches_, options.uploadFolder, options.maxUpload);

  RendererServer::Options serverOptions;
  serverOptions.port = options.port;
  serverOptions.uploadFolder = options.uploadFolder;
  serverOptions.maxBody = options.maxUpload;
  RendererServer::Callbacks callbacks;
  // The callbacks run on the main loop, where the renderer is destroyed; one
  // posted before the server stopped may still come, and finds it gone.
  std::weak_ptr<int> alive = self->alive_;
  callbacks.snapshotRequested = [self, alive] {
    if (alive.lock()) self->mirror_->snapshotRequested();
  };
  callbacks.input = [self, alive](const std::string& json) {
    if (!alive.lock()) return;
    self->input_->apply(json);
    // What the input changed goes out as soon as the loop rests.
    if (alive.lock()) self->mirror_->flushWhenIdle();
  };
  self->server_ = std::make_unique<RendererServer>(serverOptions, callbacks);

  RendererServer* server = self->server_.get();
  self->mirror_ = std::make_unique<Mirror>(
      window, [server](uint64_t number, std::string json) { server->publish(number, std::move(json)); },
      [server](uint64_t view, uint64_t generation, const std::string& bytes, const std::string& type) {
        server->putImage(view, generation, bytes, type);
      },
      [server](uint64_t view, uint64_t /*generation*/, const std::string& html) {
        server->registerBytes(RendererServer::ResourceKind::kWeb, std::to_string(view), html, "text/html; charset=utf-8");
      },
      // A removed view's newest picture or page would otherwise stay for
      // the rest of the run.
      [server](uint64_t view) {
        server->removeImage(view);
        server->unregister(RendererServer::ResourceKind::kWeb, std::to_string(view));
      });
  if (!self->server_->start()) return nullptr;
  if (options.switchDevice) {
    self->mirror_->setSwitchable(true);
    // Out of the input batch: the handler may destroy the window it came to.
    self->input_->setDeviceHandler([alive, switchDevice = options.switchDevice](const std::string& kind) {
      MainLoop::current()->post([alive, switchDevice, kind] {
        if (alive.lock()) switchDevice(kind);
      });
    });
  }
  self->mirror_->start();
  // The browser's machine is where the device's other applications live,
  // and the browser opens any file: a file sent to one of them is saved by
  // the browser.
  self->uploadFolder_ = options.uploadFolder;
  OpenInMenu::setAnyKindApp(kBrowserApp);
  OpenInMenu::setSender([self, alive](const Url& file, const std::string&) {
    if (alive.lock()) self->handOver(file);
  });
  self->movies_ = std::make_shared<PageMovieScreen>(*self->server_, *self->mirror_, *self->input_);
  MovieScreen::install(self->movies_);
  self->documents_ = std::make_shared<PageDocumentScreen>(*self->server_, *self->mirror_);
  DocumentScreen::install(self->documents_);
  if (options.printUrl) {
    std::printf("%s\n", self->server_->url().c_str());
    std::fflush(stdout);
  }
  return renderer;
}

void Renderer::handOver(const Url& file) {
  const std::string id = std::to_string(++downloads_);
  if (file.scheme() == "http") {
    server_->registerFetch(RendererServer::ResourceKind::kDownload, id, UrlRequest(file));
    mirror_->offerDownload(id);
    return;
  }
  // The app deletes its file once handed over, before the browser asks for
  // it: the browser's copy is taken now.
  const auto path = file.filePath();
  if (!path || uploadFolder_.empty()) {
    Log::write("renderer: only files the app fetches over HTTP or holds can be handed to the browser");
    return;
  }
  const std::string copy = uploadFolder_ + "/open-in-" + id;
  std::error_code error;
  if (::link(path->c_str(), copy.c_str()) != 0 &&
      !std::filesystem::copy_file(*path, copy, std::filesystem::copy_options::overwrite_existing, error)) {
    Log::write("renderer: cannot take a copy of " + *path + " for the browser: " + error.message());
    return;
  }
  handedOver_.push_back(copy);
  server_->registerFile(RendererServer::ResourceKind::kDownload, id, copy, file.lastComponent());
  mirror_->offerDownload(id);
}

void Renderer::show(std::shared_ptr<Window> window) {
  touches_ = std::make_shared<TouchInput>(window);
  input_->setWindow(window, touches_);
  mirror_->setWindow(window);
}

Renderer::~Renderer() {
  OpenInMenu::setSender(nullptr);
  OpenInMenu::setAnyKindApp("");
  movies_.reset();
  documents_.reset();
  // The server first: no callback may reach the mirror or the input after.
  if (server_) server_->stop();
  if (mirror_) mirror_->stop();
  for (const auto& copy : handedOver_) ::unlink(copy.c_str());
}

}  // namespace platform::renderer
