#include "platform/testing/PageCatchUp.h"

#include <string>

#include "platform/MainLoop.h"
#include "platform/renderer/Mirror.h"
#include "platform/testing/BrowserClient.h"

namespace platform {

namespace {
// A live picture or a playing movie posts to main for as long as it runs:
// the queue need not empty, what the input queued runs within a few passes.
constexpr int kMaxPasses = 50;
}  // namespace

bool PageCatchUp::operator()(renderer::Mirror& mirror) {
  const bool sent = onBrowser_(
      [&] { return browser_.waitUntil("document.querySelector('[data-screen]').dataset.input === 'sent'", bound_); });
  if (!sent) return false;
  for (int pass = 0; pass < kMaxPasses && loop_.hasPendingTasks(); ++pass) loop_.runPending();
  mirror.flush();
  const std::string expression =
      "Number(document.querySelector('[data-screen]').dataset.last || 0) >= " + std::to_string(mirror.lastNumber());
  return onBrowser_([&] { return browser_.waitUntil(expression, bound_); });
}

}  // namespace platform
