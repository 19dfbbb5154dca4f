#pragma once

#include <cstdint>

namespace platform {

// Why a file a person chose could not be had: larger than `limit` bytes,
// the most that can be taken, or otherwise lost on the way (tooLarge false,
// limit 0).
struct FileRefusal {
  bool tooLarge = false;
  std::uint64_t limit = 0;
};

}  // namespace platform
