// Capture: the capture back end's record of what its unit pulled, in the
// unit's format, in order across every start of the unit: the last
// kKeptSeconds of it, so a capture left playing holds bounded memory. The
// render thread appends while readers (tests) copy it out; one lock guards
// it.
//
// Every capture back end made by name adds its Capture to the process's
// list (captures(), newest last) for as long as that back end lives, so
// that a test can read what an output made deep inside the client played
// (holding the capture keeps it readable after the output is gone).
#ifndef PLATFORM_AUDIO_CAPTURE_H_
#define PLATFORM_AUDIO_CAPTURE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/BackEnd.h"
#include "audio/PcmFormat.h"

namespace platform::audio {

class Capture {
 public:
  static constexpr unsigned kKeptSeconds = 60;

  PcmFormat format() const;
  // The kept bytes: the last kKeptSeconds of what was captured.
  std::vector<std::uint8_t> bytes() const;
  // Frames captured in all, the ones no longer kept included.
  std::size_t frames() const;
  // Waits until at least count frames were captured in all; false when
  // timeout passed first.
  bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // The bytes as a WAV file's contents.
  std::string wav() const;
  // Writes wav() to path; false when the file cannot be written.
  bool saveWav(const std::string& path) const;

  void setFormat(const PcmFormat& format);
  void append(const std::uint8_t* data, std::size_t length);

 private:
  std::size_t framesLocked() const;
  std::size_t keptBytesLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  PcmFormat format_;
  std::vector<std::uint8_t> bytes_;  // the kept bytes, after up to as many again dropped ones
  std::size_t start_ = 0;            // where the kept bytes begin
  std::size_t dropped_ = 0;          // bytes captured and no longer kept
};

// Appends every block to its capture.
class CaptureBackEnd : public BackEnd {
 public:
  explicit CaptureBackEnd(std::shared_ptr<Capture> capture);
  std::shared_ptr<Capture> capture() const { return capture_; }
  bool open(const PcmFormat& format) override;
  void play(const std::uint8_t* data, std::size_t length) override;
  void close() override;

 private:
  std::shared_ptr<Capture> capture_;
};

// The captures of the living back ends made by name, oldest first.
std::vector<std::shared_ptr<Capture>> captures();
// A capture back end whose capture is in that list while it lives.
std::unique_ptr<CaptureBackEnd> newListedCaptureBackEnd();

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_CAPTURE_H_
