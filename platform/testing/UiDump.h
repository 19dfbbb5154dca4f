#pragma once

#include <string>

namespace platform {

class Window;

// The screen as stable text, for failing test steps and for tests that
// compare screens: the controllers from the window's root (kind, title, the
// children shown marked "*", what each presents), the visible views front
// to back in tree order (kind, id, then the view's own properties: frame,
// alpha, text, ...; hidden and transparent subtrees left out), and the
// shown alerts with their numbered buttons. The same tree gives the same
// text.
std::string dumpScreen(const Window& window);

}  // namespace platform
