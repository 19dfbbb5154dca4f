/*
 * Sends a diagnostic line to the current capture if there is one, else to the chosen file (and
 * stdout when echoing), else to stderr. One global mutex covers both the choice and the write, so
 * lines from several threads do not mix.
 */
#include "platform/Log.h"

#include <cstdio>

namespace platform {

namespace {
std::mutex g_mutex;
Log::Capture* g_capture = nullptr;
std::FILE* g_file = nullptr;  // kept open to the process's end
bool g_echo = false;
}  // namespace

bool Log::toFile(const std::string& path, bool echo) {
  // Opened before the old file is closed, so a failure leaves the earlier destination in use.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_file != nullptr) std::fclose(g_file);
  g_file = file;
  g_echo = echo;
  return true;
}

void Log::write(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture) {
    // Taken after g_mutex; lines() and contains() take only this one, so the two locks cannot
    // deadlock.
    std::lock_guard<std::mutex> inner(g_capture->mutex_);
    g_capture->lines_.push_back(line);
    return;
  }
  if (g_file == nullptr) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  std::fprintf(g_file, "%s\n", line.c_str());
  std::fflush(g_file);
  if (g_echo) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
}

Log::Capture::Capture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  previous_ = g_capture;
  g_capture = this;
}

Log::Capture::~Capture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture == this) g_capture = previous_;
}

std::vector<std::string> Log::Capture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

bool Log::Capture::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace platform
