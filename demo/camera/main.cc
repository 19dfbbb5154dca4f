// korvista-demo: the camera application drawn in a browser page.
//
//   korvista-demo SERVICE_URL SANDBOX [--log=FILE]
//
// Makes the camera application against the service at SERVICE_URL
// ("http://<host>:<port>/app") on the sandbox folder SANDBOX (made when
// missing), serves it with the browser renderer on 127.0.0.1 in the
// iPhone's frame, prints the page's address with its token and serves
// until Ctrl-C or SIGTERM. The application's log goes to FILE (standard
// error without it). Its own process: the platform's application, main
// loop and renderer are one per process, and stelvane-demo runs the
// storage application in its own.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "camera-app/CameraApp.h"
#include "camera/kvv.h"
#include "demo/common/DemoLines.h"
#include "demo/common/StopSignals.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/UrlConnection.h"
#include "platform/Sandbox.h"
#include "platform/renderer/Renderer.h"
#include "tarnwick/stun/debug.h"
#include "ui-common/UiStyle.h"

namespace {

const char kUsage[] =
    "usage: korvista-demo SERVICE_URL SANDBOX [--log=FILE]\n"
    "  Serves the camera application, on the service SERVICE_URL and the\n"
    "  sandbox folder SANDBOX, in a browser page on 127.0.0.1; prints the\n"
    "  page's address and serves until Ctrl-C. The application's log goes to\n"
    "  FILE (standard error without it).\n";

// Ends the application in order: replies already under way end on main (a
// dropped one would keep its connection alive; bounded, as the service may
// be gone), then the camera client's runtime.
void endApp(CameraApp& app) {
  if (app.application && app.application->state() != platform::Application::State::Terminated)
    app.application->terminate();
  platform::MainLoop::current()->runUntil([] { return platform::UrlConnection::liveCount() == 0; }, 2.0);
  app = CameraApp{};
  uicommon::UiStyle::set({});
  kvv_terminate(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string serviceUrl, sandboxRoot, logFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printf("%s", kUsage);
      return 0;
    }
    if (arg.rfind("--log=", 0) == 0) {
      logFile = arg.substr(6);
    } else if (arg.rfind("--", 0) != 0 && serviceUrl.empty()) {
      serviceUrl = arg;
    } else if (arg.rfind("--", 0) != 0 && sandboxRoot.empty()) {
      sandboxRoot = arg;
    } else {
      fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (serviceUrl.empty() || sandboxRoot.empty()) {
    fprintf(stderr, "%s", kUsage);
    return 2;
  }
  const sigset_t stopSignals = blockStopSignals();
  if (!logFile.empty() && !platform::Log::toFile(logFile, false)) {
    fprintf(stderr, "korvista-demo: cannot write %s\n", logFile.c_str());
    return 1;
  }
  stun_debug_disable();  // the ICE library's diagnostics would drown the log

  auto loop = platform::MainLoop::create();
  CameraAppLaunch launch;
  launch.serviceBaseUrl = serviceUrl;
  launch.sandboxRoot = sandboxRoot;
  launch.preferredLanguages = {"en"};
  std::optional<CameraApp> made = CameraAppFactory::create(launch);
  if (!made) {
    fprintf(stderr, "korvista-demo: cannot make the sandbox %s\n", sandboxRoot.c_str());
    return 1;
  }
  CameraApp app = *made;
  int status = 0;
  if (!app.application->launch()) {
    fprintf(stderr, "korvista-demo: the camera application did not launch\n");
    status = 1;
  } else {
    platform::renderer::Renderer::Options options;
    options.uploadFolder = platform::Sandbox::open(sandboxRoot)->tmp();
    options.printUrl = false;
    std::unique_ptr<platform::renderer::Renderer> renderer;
    if (!platform::FileManager::makeDirectory(options.uploadFolder) ||
        !(renderer = platform::renderer::Renderer::start(app.window, options))) {
      fprintf(stderr, "korvista-demo: the renderer could not start\n");
      status = 1;
    } else {
      printf("%s%s\n", kCameraPageLine, renderer->url().c_str());
      fflush(stdout);
      runUntilStopped(*loop, stopSignals);
    }
    renderer.reset();
  }
  endApp(app);
  return status;
}
