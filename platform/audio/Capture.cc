/*
 * Records played audio in memory so that other threads can read it, wait for it or save it as WAV.
 * A back end passes its unit's format and blocks to a shared Capture, whose mutex covers both. A
 * separate list of weak pointers, under its own lock, lets readers find the captures of living
 * back ends.
 */
#include "audio/Capture.h"

#include <cstddef>
#include <fstream>

#include "audio/Wav.h"

namespace platform::audio {

PcmFormat Capture::format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

std::vector<std::uint8_t> Capture::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(start_), bytes_.end());
}

std::size_t Capture::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesLocked();
}

bool Capture::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait releases the lock so that append can run, and the count is checked again under it at
  // each wake-up. A count already reached returns at once.
  return grown_.wait_for(lock, timeout, [&] { return framesLocked() >= count; });
}

std::size_t Capture::framesLocked() const {
  // The frame size is 0 until a format is set; the test keeps that from dividing by zero.
  unsigned frame = format_.bytesPerFrame();
  return frame ? (dropped_ + bytes_.size() - start_) / frame : 0;
}

std::size_t Capture::keptBytesLocked() const {
  // Widening the first factor makes the whole product std::size_t. At 48000 Hz in 16-bit stereo it
  // is 60 * 48000 * 4 = 11520000 bytes.
  return std::size_t{kKeptSeconds} * format_.rate * format_.bytesPerFrame();
}

std::string Capture::wav() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Format and bytes are read under one lock so that they belong together. Calling format() or
  // bytes() here would lock mutex_ twice.
  return encodeWav(format_,
                   std::vector<std::uint8_t>(bytes_.begin() + static_cast<std::ptrdiff_t>(start_), bytes_.end()));
}

bool Capture::saveWav(const std::string& path) const {
  std::string contents = wav();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // Closing flushes, so a failed last write still shows in the result.
  file.close();
  return static_cast<bool>(file);
}

void Capture::setFormat(const PcmFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Bytes already captured stay, so a restarted unit adds to the same record.
  format_ = format;
}

void Capture::append(const std::uint8_t* data, std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.insert(bytes_.end(), data, data + length);
    const std::size_t kept = keptBytesLocked();
    // With kept at 100, start_ at 95 and 205 bytes stored, the excess is 10: start_ becomes 105,
    // the front is erased and 100 bytes remain. Erasing only then spares moving the kept bytes at
    // every block. dropped_ is not reduced, so frames() still counts everything.
    if (kept > 0 && bytes_.size() - start_ > kept) {
      // Whole frames go; the front is cut once as much again has piled up.
      const std::size_t excess = bytes_.size() - start_ - kept;
      start_ += excess;
      dropped_ += excess;
      if (start_ >= kept) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
      }
    }
  }
  // Notifies after unlocking, so a woken reader need not wait for this thread to let go.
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

// Weak: a capture leaves with the last holder of it, its back end or a
// reader.
std::vector<std::weak_ptr<Capture>>& listed() {
  static std::vector<std::weak_ptr<Capture>> list;
  return list;
}

// The back end that lists its capture while it lives.
class ListedCaptureBackEnd : public CaptureBackEnd {
 public:
  using CaptureBackEnd::CaptureBackEnd;
  ~ListedCaptureBackEnd() override {
    std::lock_guard<std::mutex> lock(listLock());
    auto& list = listed();
    const std::shared_ptr<Capture> mine = capture();
    for (auto it = list.begin(); it != list.end(); ++it) {
      // A reader may still hold the capture, so its weak pointer need not have expired; the entry
      // has to be removed by identity.
      if (it->lock() == mine) {
        list.erase(it);
        break;
      }
    }
  }
};

}  // namespace

std::vector<std::shared_ptr<Capture>> captures() {
  std::lock_guard<std::mutex> lock(listLock());
  std::vector<std::shared_ptr<Capture>> living;
  for (const auto& weak : listed()) {
    if (auto capture = weak.lock()) living.push_back(std::move(capture));
  }
  return living;
}

std::unique_ptr<CaptureBackEnd> newListedCaptureBackEnd() {
  auto capture = std::make_shared<Capture>();
  {
    std::lock_guard<std::mutex> lock(listLock());
    // Converts to a weak pointer, so the list does not keep the capture alive.
    listed().push_back(capture);
  }
  return std::make_unique<ListedCaptureBackEnd>(std::move(capture));
}

}  // namespace platform::audio
