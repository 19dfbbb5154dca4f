// ReplyBlocks: reusable memory for the body bytes a local server queues on
// a connection's output.
//
// evbuffer_add gives every piece a chain of its own and frees it once the
// bytes were written. At a gigabyte a second that churn makes the allocator
// hand its pages back to the kernel and fault them in again, so the speed of
// a reply would depend on what the process freed before. Here the bytes are
// copied into fixed blocks that the output holds by reference; a block goes
// back to the free list when the last range of it was written or dropped.
//
// Invariants:
// - A block is handed out again only after every reference to it was
//   released (the writer's own included).
// - The free list keeps at most kKeptBlocks blocks; beyond that released
//   blocks are freed, so memory kept idle is bounded.
// - A ReplyBlocks outlives every output that holds ranges of its blocks
//   (shared() is never destroyed).
//
// Threads: take, give and the releases lock the list; a writer is used on
// one thread, its ranges may be released on any.
#ifndef NAS_PROXY_REPLYBLOCKS_H_
#define NAS_PROXY_REPLYBLOCKS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct evbuffer;

class ReplyBlocks {
 public:
  static constexpr std::size_t kBlockSize = 64 << 10;
  static constexpr std::size_t kKeptBlocks = 64;

  struct Block {
    std::atomic<int> refs{0};
    ReplyBlocks* owner = nullptr;
    char data[kBlockSize];
  };

  ReplyBlocks() = default;
  ~ReplyBlocks();
  ReplyBlocks(const ReplyBlocks&) = delete;
  ReplyBlocks& operator=(const ReplyBlocks&) = delete;

  // The process's list, which the local servers share.
  static ReplyBlocks& shared();

  // A block holding one reference, for the caller; from the list when it
  // has one.
  Block* take();
  // Drops one reference; the last puts the block back (or frees it).
  static void release(Block* block);

  // Blocks allocated so far, and those on the list now.
  uint64_t created() const;
  std::size_t kept() const;

 private:
  void give(Block* block);

  mutable std::mutex mutex_;
  std::vector<Block*> free_;
  uint64_t created_ = 0;
};

// Appends bytes to outputs through blocks of one ReplyBlocks, filling its
// current block front to back before it takes the next.
class ReplyBlockWriter {
 public:
  explicit ReplyBlockWriter(ReplyBlocks& blocks = ReplyBlocks::shared()) : blocks_(blocks) {}
  ~ReplyBlockWriter();
  ReplyBlockWriter(const ReplyBlockWriter&) = delete;
  ReplyBlockWriter& operator=(const ReplyBlockWriter&) = delete;

  // Appends length bytes at data to output. False when the output refused
  // a range: the bytes before it stay appended, none after it.
  bool append(evbuffer* output, const void* data, std::size_t length);

 private:
  ReplyBlocks& blocks_;
  ReplyBlocks::Block* current_ = nullptr;  // holds one reference while set
  std::size_t used_ = 0;                   // bytes of current_ handed out
};

#endif  // NAS_PROXY_REPLYBLOCKS_H_
