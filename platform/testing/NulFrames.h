#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Cuts a byte stream of NUL-terminated messages (the browser's debugging
// pipe) into whole messages, whatever sizes the reads come in.
//
// A message split across reads is kept until its NUL arrives; empty
// messages are skipped. A message growing past the cap is an error (the
// stream is then unusable: its framing is lost), never a truncated message.
class NulFrames {
 public:
  static constexpr std::size_t kDefaultMaxMessageBytes = 64 * 1024 * 1024;

  explicit NulFrames(std::size_t maxMessageBytes = kDefaultMaxMessageBytes);

  // Appends the whole messages completed by this piece to *messages; false
  // once the stream has failed.
  bool feed(const char* data, std::size_t length, std::vector<std::string>* messages);

  bool failed() const { return failed_; }
  // Bytes of an unfinished message.
  std::size_t pending() const { return partial_.size(); }

 private:
  std::size_t maxMessageBytes_;
  std::string partial_;
  bool failed_ = false;
};

// One message as it goes onto the stream.
std::string nulFrame(const std::string& message);

}  // namespace platform
