// PageLogin: the self-check's person at the browser. A headless Chromium
// (platform::BrowserClient) opens the demo's page, types the account into
// the login screen's fields, finds the Login button by its name on the page
// (seen as a person sees it) and clicks it, and waits until the page draws a
// row for every named device; then it may switch the page to the tablet.
// Each browser step runs on a thread of its
// own while the main loop turns, since the page needs the loop to answer.
//
// Invariant: used on the main thread of the current loop; every wait is
// bounded, and the browser and its processes are gone when it is destroyed.
#ifndef DEMO_PAGELOGIN_H_
#define DEMO_PAGELOGIN_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "nas-app/StorageApp.h"
#include "platform/renderer/Renderer.h"
#include "platform/testing/BrowserClient.h"
#include "platform/ui/TextField.h"

class PageLogin {
 public:
  PageLogin(const StorageApp& app, platform::renderer::Renderer& renderer) : app_(app), renderer_(renderer) {}

  // False with the reason in *error when a step failed or a bound ran out.
  bool run(const std::string& pageUrl, const std::string& user, const std::string& password,
           const std::vector<std::string>& rowNames, std::string* error);
  // After run: presses the page's chrome button for the tablet and waits
  // until the app shown is a tablet's with its login screen, drawn on the
  // page in the tablet's frame.
  bool switchToTablet(std::string* error);

 private:
  template <class Step>
  auto onBrowser(Step step) -> decltype(step());
  bool tapView(const platform::View& view);
  bool typeInto(const platform::TextField& field, const std::string& text);
  // The page applied every message the window sent so far.
  bool pageCaughtUp();
  bool fail(const std::string& reason, std::string* error);

  const StorageApp& app_;
  platform::renderer::Renderer& renderer_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::current();
  platform::BrowserClient browser_;
};

#endif  // DEMO_PAGELOGIN_H_
