#pragma once

#include <memory>
#include <string>

namespace platform {

// A running SHA-256 of a byte stream fed in pieces, readable at any time
// (reading does not end the stream).
class MediaDigest {
 public:
  MediaDigest();
  ~MediaDigest();
  MediaDigest(const MediaDigest&) = delete;
  MediaDigest& operator=(const MediaDigest&) = delete;

  void add(const char* bytes, std::size_t size);
  // The digest of every byte added so far, lower-case hex.
  std::string hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
