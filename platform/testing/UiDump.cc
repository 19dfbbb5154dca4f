/*
 * Writes a window's controllers, views and alerts as indented text. dumpScreen puts the three
 * sections together and hands the first two to dumpController and dumpView, which walk their trees
 * recursively, one level of indent per generation. Nothing is changed on the way, and no layout is
 * run here, so a caller that wants current frames lays the window out first, as UiDriver::dump
 * does.
 */
#include "platform/testing/UiDump.h"

#include <memory>
#include <sstream>
#include <vector>

#include "platform/ui/AlertPresentation.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

void indent(std::ostringstream& out, int depth) { out << std::string(static_cast<std::size_t>(depth) * 2, ' '); }

// A controller still on its way in counts as shown, so a dump taken during a transition marks it
// too.
bool isShownChild(const ViewController& child) {
  return child.appearance() == ViewController::Appearance::Appeared ||
         child.appearance() == ViewController::Appearance::Appearing;
}

// The marker is two characters wide with or without the star, so the kinds line up. A presented
// controller comes after the children, two levels deeper, because the "presents:" line takes the
// level between.
void dumpController(std::ostringstream& out, const ViewController& controller, int depth) {
  indent(out, depth);
  out << (isShownChild(controller) ? "* " : "  ") << controller.kind();
  if (!controller.title().empty()) out << " \"" << controller.title() << "\"";
  out << "\n";
  for (const auto& child : controller.childViewControllers()) dumpController(out, *child, depth + 1);
  if (auto presented = controller.presentedViewController()) {
    indent(out, depth + 1);
    out << "presents:\n";
    dumpController(out, *presented, depth + 2);
  }
}

// Values that are text are quoted so that blanks and empties stay visible.
bool isText(const std::string& key) { return key == "text" || key == "title" || key == "message" || key == "placeholder"; }

// Returning before the subviews are reached leaves out the whole subtree of a hidden or
// transparent view. Subviews follow in their stored order, in which the last is drawn on top.
void dumpView(std::ostringstream& out, const View& view, int depth) {
  if (view.isHidden() || view.isTransparent()) return;
  indent(out, depth);
  out << view.kind() << "#" << view.id();
  for (const auto& [key, value] : view.properties()) {
    out << " " << key << "=";
    if (isText(key)) {
      out << "\"" << value << "\"";
    } else {
      out << value;
    }
  }
  if (const auto* table = dynamic_cast<const TableView*>(&view)) {
    // Gives, for example, " rows=0.0,0.1,1.0", and a bare " rows=" for a table that shows none.
    out << " rows=";
    const char* separator = "";
    for (const IndexPath& row : table->visibleRows()) {
      out << separator << rowName(row);
      separator = ",";
    }
  }
  out << "\n";
  for (const auto& sub : view.subviews()) dumpView(out, *sub, depth + 1);
}

}  // namespace

std::string rowName(const IndexPath& row) { return std::to_string(row.section) + "." + std::to_string(row.row); }

std::string dumpScreen(const Window& window) {
  std::ostringstream out;
  out << "window " << toString(window.frame()) << " " << toString(window.orientation()) << "\n";
  out << "controllers:\n";
  if (auto root = RootViewController::of(window)) dumpController(out, *root, 1);
  out << "views:\n";
  // The window is dumped as a view like the others, so a hidden window leaves this section empty.
  dumpView(out, window, 1);
  out << "alerts:\n";
  // The star marks a visible alert; an empty message and a tag of 0 are left out.
  for (const auto& alert : AlertPresentation::shown()) {
    out << "  " << (alert->isVisible() ? "* " : "  ") << alert->kind() << " \"" << alert->title() << "\"";
    if (!alert->message().empty()) out << " \"" << alert->message() << "\"";
    if (alert->tag() != 0) out << " tag=" << alert->tag();
    for (int i = 0; i < alert->numberOfButtons(); ++i) {
      // A button that is not drawn is still listed, so the numbers stay the button indexes: a
      // popover sheet may end in [2 "Cancel" not drawn].
      out << " [" << i << " \"" << alert->buttonTitleAtIndex(i) << "\"" << (alert->isButtonDrawn(i) ? "" : " not drawn")
          << "]";
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace platform
