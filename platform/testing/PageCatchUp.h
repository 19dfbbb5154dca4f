#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace platform {

class BrowserClient;
class MainLoop;
namespace renderer {
class Mirror;
}

// After a driver's step on the page (a click, a key, a wheel) or a change
// made straight in the model: waits until the page shows the model as it is
// then, with no fixed wait in between.
//
// In order: the page has handed every input it took to the server (its
// screen's data-input reads "sent"; the server gives a batch to main before
// it answers); main has run what is queued, that input and what it queued
// in answer (a bounded number of passes, as a live picture may keep
// posting); the mirror's changes go out; the page has applied every message
// up to the mirror's last number.
//
// `onBrowser` runs one browser step on another thread while main turns
// (the caller's, with its own bound); main thread only. False when the
// page did not get there within `bound` for either wait.
class PageCatchUp {
 public:
  using BrowserStep = std::function<bool()>;
  using OnBrowser = std::function<bool(const BrowserStep&)>;

  PageCatchUp(BrowserClient& browser, MainLoop& loop, OnBrowser onBrowser, std::chrono::milliseconds bound)
      : browser_(browser), loop_(loop), onBrowser_(std::move(onBrowser)), bound_(bound) {}

  bool operator()(renderer::Mirror& mirror);

 private:
  BrowserClient& browser_;
  MainLoop& loop_;
  OnBrowser onBrowser_;
  std::chrono::milliseconds bound_;
};

}  // namespace platform
