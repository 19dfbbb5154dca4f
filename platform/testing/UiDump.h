#pragma once

#include <string>

#include "platform/ui/IndexPath.h"

namespace platform {

class Window;

// The screen as stable text, for failing test steps and for tests that
// compare screens: the controllers from the window's root (kind, title, the
// children shown marked "*", what each presents), the visible views front
// to back in tree order (kind, id, then the view's own properties: frame,
// alpha, text, ...; hidden and transparent subtrees left out; a table adds
// the rows it shows), and the
// shown alerts with their numbered buttons. The same tree gives the same
// text.
std::string dumpScreen(const Window& window);

// A row as dumps and driver messages name it: "section.row".
std::string rowName(const IndexPath& row);

}  // namespace platform
