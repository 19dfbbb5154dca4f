/*
 * Lends out reference-counted blocks and fills them for evbuffers without a copy on the output's
 * side. The writer holds one reference to its current block and adds one for each range it queues;
 * the evbuffer's cleanup callback drops that one. Whichever release comes last returns the block
 * to its owner's list.
 */
#include "nas/proxy/ReplyBlocks.h"

#include <event2/buffer.h>

#include <algorithm>
#include <cstring>

ReplyBlocks::~ReplyBlocks() {
  for (Block* block : free_) delete block;
}

ReplyBlocks& ReplyBlocks::shared() {
  // Never destroyed: outputs may release ranges during the process's exit.
  static ReplyBlocks* blocks = new ReplyBlocks;
  return *blocks;
}

ReplyBlocks::Block* ReplyBlocks::take() {
  Block* block = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      block = free_.back();
      free_.pop_back();
    } else {
      ++created_;
    }
  }
  if (block == nullptr) {
    block = new Block;
    block->owner = this;
  }
  // Relaxed is enough, as nobody else holds the block yet.
  block->refs.store(1, std::memory_order_relaxed);
  return block;
}

void ReplyBlocks::release(Block* block) {
  // The acquire-release order makes other threads' use of the block visible before it is reused or
  // freed.
  if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) block->owner->give(block);
}

void ReplyBlocks::give(Block* block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < kKeptBlocks) {
      free_.push_back(block);
      return;
    }
  }
  delete block;
}

uint64_t ReplyBlocks::created() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

std::size_t ReplyBlocks::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return free_.size();
}

ReplyBlockWriter::~ReplyBlockWriter() {
  if (current_ != nullptr) ReplyBlocks::release(current_);
}

bool ReplyBlockWriter::append(evbuffer* output, const void* data, std::size_t length) {
  const char* from = static_cast<const char*>(data);
  while (length > 0) {
    if (current_ == nullptr || used_ == ReplyBlocks::kBlockSize) {
      if (current_ != nullptr) ReplyBlocks::release(current_);
      current_ = blocks_.take();
      used_ = 0;
    }
    // With used_ at 65000 and 1000 bytes to add, 536 go into this block and 464 into the next.
    const std::size_t count = std::min(length, ReplyBlocks::kBlockSize - used_);
    char* range = current_->data + used_;
    std::memcpy(range, from, count);
    // Counted before the range is queued, because its cleanup may run as soon as the output has
    // it.
    current_->refs.fetch_add(1, std::memory_order_relaxed);
    const auto done = [](const void*, std::size_t, void* block) {
      ReplyBlocks::release(static_cast<ReplyBlocks::Block*>(block));
    };
    if (evbuffer_add_reference(output, range, count, done, current_) != 0) {
      // A refused range never gets its cleanup call, so its reference is dropped here; used_ has
      // not moved, so the space is free again.
      ReplyBlocks::release(current_);
      return false;
    }
    used_ += count;
    from += count;
    length -= count;
  }
  return true;
}
