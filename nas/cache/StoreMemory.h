// StoreMemory: where the writer keeps its own copies of queued stores.
// Copies are laid one after another in 2 MiB blocks advised as huge pages;
// a block whose copies have all been released goes back to a free list and
// is handed out again. A stream of appends thus reuses the same memory
// instead of faulting in fresh 4 KiB pages for every copy, which costs far
// more than the copy itself on a host that reclaims freed memory.
//
// Invariants: a Copy's bytes stay valid and unchanged while the Copy lives,
// even after the StoreMemory is gone; at most kKeptBlocks free blocks are
// kept. copy() and the release of copies may run on different threads.
#ifndef NAS_CACHE_STOREMEMORY_H_
#define NAS_CACHE_STOREMEMORY_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class StoreMemory {
 public:
  static constexpr int64_t kBlockSize = 2 << 20;
  static constexpr size_t kKeptBlocks = 16;

  class Block;
  class Copy {
   public:
    Copy() = default;
    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }

   private:
    friend class StoreMemory;
    std::shared_ptr<Block> block_;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
  };

  StoreMemory();
  // A copy of length bytes at data; length <= 0 gives an empty copy.
  // Throws std::bad_alloc when no memory can be had.
  Copy copy(const void* data, int64_t length);
  // Free blocks kept for reuse (for tests).
  size_t keptBlocks() const;

  struct Pool;

 private:
  std::shared_ptr<Block> takeBlock(int64_t size);

  std::shared_ptr<Pool> pool_;
  std::mutex mutex_;  // guards current_ and used_
  std::shared_ptr<Block> current_;
  int64_t used_ = 0;
};

#endif  // NAS_CACHE_STOREMEMORY_H_
