// CacheStore::AsyncWriteThread: the one thread that performs every write of the
// cache, in the order stores were called on other threads, and
// CacheStore::PendingWrite, one queued write with its own copy of the bytes and
// of the entry's row (the writer never touches a caller's row object).
//
// While stopped, writes are dropped. With maxMemory >= 0 a write that would
// take the queued bytes past it is dropped, not delayed; a dropped write's
// Stored hears false at once, a discarded one (stop) nothing. Queued writes that
// continue one another are stored as one, their buffers written in order
// as they were queued (never joined into one first). The queue and the
// counters live in a state shared with the thread, so the store may even be
// released by its own last queued write.
#ifndef NAS_CACHE_CACHEWRITER_H_
#define NAS_CACHE_CACHEWRITER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nas/cache/CacheStore.h"
#include "nas/cache/StoreMemory.h"

class CacheStore::PendingWrite {
 public:
  // The bytes are copied into memory.
  PendingWrite(StoreMemory& memory, std::shared_ptr<CacheStore> store, const Row& row, int64_t position,
               const void* data, int64_t length, Stored stored = nullptr);
  // Stores the bytes on the writer thread, then tells stored; every
  // exception ends here.
  void process();
  int64_t length() const { return length_; }
  // Takes over next's buffers when next continues this write (same store,
  // same entry, starting where this one ends) and the sum stays within cap;
  // one store then replaces many small appends. False when it does not
  // (never once this write has a Stored of its own: it is told first).
  bool absorb(PendingWrite& next, int64_t cap);

 private:
  std::shared_ptr<CacheStore> store_;
  RowPtr row_;
  int64_t position_;
  std::vector<StoreMemory::Copy> buffers_;  // in order
  int64_t length_;
  Stored stored_;
};

class CacheStore::AsyncWriteThread {
 public:
  AsyncWriteThread();
  ~AsyncWriteThread();
  AsyncWriteThread(const AsyncWriteThread&) = delete;
  AsyncWriteThread& operator=(const AsyncWriteThread&) = delete;

  void start();
  // Wakes and joins the thread (at most the write in progress completes),
  // then discards the queue.
  void stop();
  void write(std::shared_ptr<CacheStore> store, const Row& row, int64_t position, const void* data,
             int64_t length, Stored stored = nullptr);
  void enqueue(std::unique_ptr<PendingWrite> item);
  bool isWriterThread() const;
  bool running() const;

  int64_t maxMemory() const;
  void setMaxMemory(int64_t bytes);
  // Bytes accepted and not yet written; 0 once everything queued is done.
  int64_t queuedBytes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

#endif  // NAS_CACHE_CACHEWRITER_H_
