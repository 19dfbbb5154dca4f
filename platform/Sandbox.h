#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

// An application's own folder tree: tmp/, Documents/ and Library/ (with
// Library/Preferences/ for the defaults and Library/Caches/). A test makes a
// fresh one; a relaunch opens the same root and finds what was left there.
class Sandbox {
 public:
  // A new empty sandbox in a new folder below parent (TMPDIR or /tmp when
  // empty). The caller removes it (FileManager::remove(root())).
  static std::optional<Sandbox> fresh(const std::string& parent = "");
  // The sandbox at root, keeping its content; missing folders are made.
  static std::optional<Sandbox> open(const std::string& root);

  const std::string& root() const { return root_; }
  std::string tmp() const { return root_ + "/tmp"; }
  std::string documents() const { return root_ + "/Documents"; }
  std::string library() const { return root_ + "/Library"; }
  std::string preferences() const { return library() + "/Preferences"; }
  std::string caches() const { return library() + "/Caches"; }

 private:
  explicit Sandbox(std::string root) : root_(std::move(root)) {}
  std::string root_;
};

}  // namespace platform
