#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::renderer {

// The newest encoded picture of each image view, and nothing older: memory
// stays one picture per view whatever the rate of put or the pace of the
// readers. A reader holds the bytes it took (shared) until it sent them.
// Any thread.
class LatestImageStore {
 public:
  struct Picture {
    std::uint64_t generation = 0;
    std::shared_ptr<const std::string> bytes;
    std::string contentType;
  };
  // What the store keeps now.
  struct Held {
    std::size_t pictures = 0;
    std::size_t bytes = 0;
  };

  // Replaces the view's picture unless it already holds a newer generation.
  void put(std::uint64_t view, std::uint64_t generation, std::string bytes, std::string contentType);
  void remove(std::uint64_t view);
  std::optional<Picture> newest(std::uint64_t view) const;
  Held held() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Picture> pictures_;
};

}  // namespace platform::renderer
