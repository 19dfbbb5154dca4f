#include "audio/Capture.h"

#include <fstream>

#include "audio/Wav.h"

namespace platform::audio {

PcmFormat Capture::format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

std::vector<std::uint8_t> Capture::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t Capture::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesLocked();
}

bool Capture::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return grown_.wait_for(lock, timeout, [&] { return framesLocked() >= count; });
}

std::size_t Capture::framesLocked() const {
  unsigned frame = format_.bytesPerFrame();
  return frame ? bytes_.size() / frame : 0;
}

std::string Capture::wav() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encodeWav(format_, bytes_);
}

bool Capture::saveWav(const std::string& path) const {
  std::string contents = wav();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  file.close();
  return static_cast<bool>(file);
}

void Capture::setFormat(const PcmFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  format_ = format;
}

void Capture::append(const std::uint8_t* data, std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.insert(bytes_.end(), data, data + length);
  }
  grown_.notify_all();
}

CaptureBackEnd::CaptureBackEnd(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}

bool CaptureBackEnd::open(const PcmFormat& format) {
  capture_->setFormat(format);
  return true;
}

void CaptureBackEnd::play(const std::uint8_t* data, std::size_t length) { capture_->append(data, length); }

void CaptureBackEnd::close() {}

namespace {

std::mutex& listLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::shared_ptr<Capture>>& listed() {
  static std::vector<std::shared_ptr<Capture>> list;
  return list;
}

}  // namespace

std::vector<std::shared_ptr<Capture>> captures() {
  std::lock_guard<std::mutex> lock(listLock());
  return listed();
}

std::shared_ptr<Capture> newListedCapture() {
  auto capture = std::make_shared<Capture>();
  std::lock_guard<std::mutex> lock(listLock());
  listed().push_back(capture);
  return capture;
}

}  // namespace platform::audio
