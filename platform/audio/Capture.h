// Capture: the capture back end's record of what its unit pulled, in the
// unit's format, in order across every start of the unit. The render thread
// appends while readers (tests) copy it out; one lock guards it.
//
// Every capture back end made by name adds a new Capture to the process's
// list (captures(), newest last), so that a test can read what an output
// made deep inside the client played.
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
  PcmFormat format() const;
  std::vector<std::uint8_t> bytes() const;
  std::size_t frames() const;
  // Waits until at least count frames were captured; false when timeout
  // passed first.
  bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;
  // The bytes as a WAV file's contents.
  std::string wav() const;
  // Writes wav() to path; false when the file cannot be written.
  bool saveWav(const std::string& path) const;

  void setFormat(const PcmFormat& format);
  void append(const std::uint8_t* data, std::size_t length);

 private:
  std::size_t framesLocked() const;

  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  PcmFormat format_;
  std::vector<std::uint8_t> bytes_;
};

// Appends every block to its capture.
class CaptureBackEnd : public BackEnd {
 public:
  explicit CaptureBackEnd(std::shared_ptr<Capture> capture);
  bool open(const PcmFormat& format) override;
  void play(const std::uint8_t* data, std::size_t length) override;
  void close() override;

 private:
  std::shared_ptr<Capture> capture_;
};

// The captures of the back ends made by name so far, oldest first.
std::vector<std::shared_ptr<Capture>> captures();
// Adds a new capture to that list.
std::shared_ptr<Capture> newListedCapture();

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_CAPTURE_H_
