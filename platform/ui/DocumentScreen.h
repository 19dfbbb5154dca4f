#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Url.h"

namespace platform {

// Something else that draws the device's screen and shows documents (the
// renderer's page). While one is installed, a document preview hands it
// each file of a kind the preview itself only names (a PDF, an office
// file) to show inside the preview's view.
//
// Invariants:
// - Main thread only. At most one screen is installed; it is held weakly,
//   so a screen that went away leaves previews naming their files again.
// - show and hide come in pairs for a view: hide follows when the preview
//   goes away.
class DocumentScreen {
 public:
  virtual ~DocumentScreen() = default;
  virtual void show(uint64_t viewId, const Url& file, const std::string& mimeType) = 0;
  virtual void hide(uint64_t viewId) = 0;

  static void install(std::weak_ptr<DocumentScreen> screen);
  // Removes `screen` if it is the one installed.
  static void uninstall(const DocumentScreen* screen);
  static std::shared_ptr<DocumentScreen> installed();
};

}  // namespace platform
