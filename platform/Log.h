#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Where the platform's diagnostics go: one line per call to stderr, or to
// a file once toFile() chose one, or, while a Log::Capture lives, into that
// capture instead (tests read what was logged). Safe from any thread; lines
// keep the order of the calls.
class Log {
 public:
  static void write(const std::string& line);
  // From now on lines are appended to the file at `path` in place of
  // stderr, each written out at once, and also to stdout when `echo` is
  // set; false (nothing changed) when the file cannot be opened.
  static bool toFile(const std::string& path, bool echo);

  // Takes the lines written while it lives; captures do not nest (a second
  // one replaces the first until it ends).
  class Capture {
   public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<std::string> lines() const;
    // Whether any captured line contains `text`.
    bool contains(const std::string& text) const;

   private:
    friend class Log;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Capture* previous_ = nullptr;
  };
};

}  // namespace platform
