#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Where the platform's diagnostics go: one line per call to stderr, or,
// while a Log::Capture lives, into that capture instead (tests read what was
// logged). Safe from any thread; lines keep the order of the calls.
class Log {
 public:
  static void write(const std::string& line);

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
