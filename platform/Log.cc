#include "Log.h"

#include <cstdio>

namespace platform {

namespace {
std::mutex g_mutex;
Log::Capture* g_capture = nullptr;
}  // namespace

void Log::write(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_capture) {
    std::lock_guard<std::mutex> inner(g_capture->mutex_);
    g_capture->lines_.push_back(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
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
