/*
 * Copies byte ranges into mapped memory and returns Copy objects that share ownership of the block
 * they lie in. Short copies are packed into current_ by advancing used_; longer ones get a mapping
 * of their own. When the last owner goes, ~Block returns a standard block to the pool or unmaps
 * it. Where both locks are needed, mutex_ is taken before the pool's mutex.
 */
#include "nas/cache/StoreMemory.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

// Owned jointly by the StoreMemory and each Block, so a block released after the StoreMemory is
// gone still finds its free list.
struct StoreMemory::Pool {
  std::mutex mutex;
  std::vector<void*> free;  // whole blocks of kBlockSize
};

class StoreMemory::Block {
 public:
  // Blocks of kBlockSize return to pool when released; larger ones are unmapped.
  Block(std::shared_ptr<Pool> pool, int64_t size) : pool_(std::move(pool)), size_(size) {
    if (size_ == kBlockSize) {
      std::lock_guard<std::mutex> lock(pool_->mutex);
      if (!pool_->free.empty()) {
        // A reused block still holds its old bytes; copy hands out only ranges it has just
        // written.
        bytes_ = static_cast<uint8_t*>(pool_->free.back());
        pool_->free.pop_back();
        return;
      }
    }
    bytes_ = map(size_);
  }
  ~Block() {
    if (size_ == kBlockSize) {
      std::lock_guard<std::mutex> lock(pool_->mutex);
      if (pool_->free.size() < kKeptBlocks) {
        pool_->free.push_back(bytes_);
        return;
      }
    }
    munmap(bytes_, size_);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint8_t* bytes() const { return bytes_; }
  int64_t size() const { return size_; }

 private:
  // Aligned to kBlockSize so the kernel can back it with huge pages.
  static uint8_t* map(int64_t size) {
    // One extra block of address space guarantees an aligned start. For a 2 MiB block mapped at 3
    // MiB, the span ends at 7, the aligned start is 4 and the use ends at 6, so 1 MiB is unmapped
    // at each end.
    const size_t span = static_cast<size_t>(size + kBlockSize);
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<uintptr_t>(raw);
    auto aligned = (start + kBlockSize - 1) & ~static_cast<uintptr_t>(kBlockSize - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + span, used = aligned + static_cast<uintptr_t>(size);
    if (end > used) munmap(reinterpret_cast<void*>(used), end - used);
    auto* bytes = reinterpret_cast<uint8_t*>(aligned);
    // Only advice: the mapping works the same without huge pages, so the result is ignored.
    madvise(bytes, static_cast<size_t>(size), MADV_HUGEPAGE);
    return bytes;
  }

  std::shared_ptr<Pool> pool_;
  uint8_t* bytes_ = nullptr;
  int64_t size_;
};

StoreMemory::StoreMemory() : pool_(std::make_shared<Pool>()) {}

std::shared_ptr<StoreMemory::Block> StoreMemory::takeBlock(int64_t size) {
  return std::make_shared<Block>(pool_, size);
}

StoreMemory::Copy StoreMemory::copy(const void* data, int64_t length) {
  Copy out;
  if (length <= 0) return out;
  if (length > kBlockSize) {
    // Rounds up to whole blocks: 5 MiB becomes 6. The result is at least two blocks, so ~Block
    // never takes it for a standard one.
    const int64_t rounded = (length + kBlockSize - 1) / kBlockSize * kBlockSize;
    out.block_ = takeBlock(rounded);
    std::memcpy(out.block_->bytes(), data, static_cast<size_t>(length));
    out.data_ = out.block_->bytes();
  } else {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy never straddles two blocks: with 1.5 MiB used, a 1 MiB copy starts a new block and
    // the rest of the old one stays unused.
    if (!current_ || used_ + length > kBlockSize) {
      current_ = takeBlock(kBlockSize);
      used_ = 0;
    }
    out.block_ = current_;
    out.data_ = current_->bytes() + used_;
    std::memcpy(current_->bytes() + used_, data, static_cast<size_t>(length));
    used_ += length;
  }
  out.size_ = length;
  return out;
}

size_t StoreMemory::keptBlocks() const {
  std::lock_guard<std::mutex> lock(pool_->mutex);
  return pool_->free.size();
}
