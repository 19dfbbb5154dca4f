/*
 * Takes writes from other threads, copies their bytes and performs them on one background thread.
 * A write is first charged against the memory limit, then queued; the thread takes the whole queue
 * at once, joins neighbouring writes and hands each result to the store. The queue and the byte
 * count have separate mutexes, so asking for the count does not wait for the queue. The thread
 * holds its own reference to the shared state and can outlive the object that started it.
 */
#include "nas/cache/CacheWriter.h"

#include "nas/cache/ByteSpans.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

struct CacheStore::AsyncWriteThread::State {
  std::thread thread;
  // A default id equals no running thread's id, so isWriterThread is false before the thread has
  // set it and after stop.
  std::atomic<std::thread::id> id{std::thread::id()};
  std::condition_variable wake;
  std::mutex queueMutex;
  std::deque<std::unique_ptr<PendingWrite>> queue;
  std::atomic<bool> running{false};
  std::atomic<int64_t> maxMemory{-1};
  mutable std::mutex accountingMutex;
  int64_t queuedBytes = 0;
  StoreMemory memory;  // the queued copies

  void release(int64_t bytes) {
    std::lock_guard<std::mutex> lock(accountingMutex);
    queuedBytes -= bytes;
  }
};

namespace {

using State = CacheStore::AsyncWriteThread::State;

std::vector<std::unique_ptr<CacheStore::PendingWrite>> takeBatch(State& state) {
  std::vector<std::unique_ptr<CacheStore::PendingWrite>> batch;
  std::unique_lock<std::mutex> lock(state.queueMutex);
  state.wake.wait(lock, [&] { return !state.running || !state.queue.empty(); });
  while (state.running && !state.queue.empty()) {
    // Null items are dropped here because run and mergeBatch dereference each item they get.
    if (state.queue.front()) batch.push_back(std::move(state.queue.front()));
    state.queue.pop_front();
  }
  return batch;
}

// Bounds one merged store: a rewrite through a temporary file copies no
// more than a piece, but a run of appends would otherwise grow unbounded.
const int64_t kMergeCap = 4 << 20;

// Merges each run of writes that continue one another, in order.
std::vector<std::unique_ptr<CacheStore::PendingWrite>> mergeBatch(
    std::vector<std::unique_ptr<CacheStore::PendingWrite>> batch) {
  std::vector<std::unique_ptr<CacheStore::PendingWrite>> merged;
  // Only the last merged write is tried, which keeps the queue's order: 4096 bytes at 0 and 4096
  // at 4096 become 8192 at 0, but not with another entry's write between them.
  for (auto& item : batch)
    if (merged.empty() || !merged.back()->absorb(*item, kMergeCap)) merged.push_back(std::move(item));
  return merged;
}

void run(std::shared_ptr<State> state) {
  state->id = std::this_thread::get_id();
  while (state->running) {
    auto batch = takeBatch(*state);
    // Summed before the batch is moved away and released after its last item, so bytes being
    // written still count against the limit.
    int64_t total = 0;
    for (auto& item : batch) total += item->length();
    for (auto& item : mergeBatch(std::move(batch))) {
      std::this_thread::yield();
      if (state->running) item->process();
      // Frees the buffers now, and perhaps the last reference to the store, whose destructor then
      // runs on this thread.
      item.reset();
    }
    state->release(total);
  }
}

}  // namespace

CacheStore::PendingWrite::PendingWrite(StoreMemory& memory, std::shared_ptr<CacheStore> store, const Row& row,
                                  int64_t position, const void* data, int64_t length, Stored stored)
    : store_(std::move(store)),
      row_(std::make_shared<Row>(row)),
      position_(position),
      length_(length > 0 ? length : 0),
      stored_(std::move(stored)) {
  if (length_ > 0) buffers_.push_back(memory.copy(data, length_));
}

bool CacheStore::PendingWrite::absorb(PendingWrite& next, int64_t cap) {
  if (stored_ || next.store_ != store_ || next.row_->id != row_->id || next.position_ != position_ + length() ||
      length() + next.length() > cap)
    return false;
  for (auto& buffer : next.buffers_) buffers_.push_back(std::move(buffer));
  next.buffers_.clear();
  length_ += next.length_;
  next.length_ = 0;
  // The joined write now answers for next's callback, and having one it absorbs nothing further.
  stored_ = std::move(next.stored_);
  return true;
}

// An exception leaving the thread's function would end the process.
void CacheStore::PendingWrite::process() {
  try {
    ByteSpans bytes;
    for (const auto& buffer : buffers_) bytes.append(buffer.data(), buffer.size());
    store_->storeSpansThen(row_, position_, bytes, std::move(stored_));
  } catch (...) {
  }
}

CacheStore::AsyncWriteThread::AsyncWriteThread() : state_(std::make_shared<State>()) {}

CacheStore::AsyncWriteThread::~AsyncWriteThread() { stop(); }

void CacheStore::AsyncWriteThread::start() {
  if (state_->running) return;
  // Set before the thread starts, or run could see false and return at once.
  state_->running = true;
  state_->thread = std::thread(run, state_);
}

void CacheStore::AsyncWriteThread::stop() {
  if (!state_->running) return;
  {
    // Changed under queueMutex so the thread cannot test its wait condition, miss this change and
    // then sleep through the notification.
    std::lock_guard<std::mutex> lock(state_->queueMutex);
    state_->running = false;
    state_->wake.notify_all();
  }
  // Released by its own last queued write: the thread keeps the state.
  if (std::this_thread::get_id() == state_->thread.get_id())
    state_->thread.detach();
  else
    state_->thread.join();
  std::deque<std::unique_ptr<PendingWrite>> left;
  {
    std::lock_guard<std::mutex> lock(state_->queueMutex);
    left.swap(state_->queue);
  }
  int64_t bytes = 0;
  for (auto& item : left)
    if (item) bytes += item->length();
  state_->release(bytes);
  state_->id = std::thread::id();
}

void CacheStore::AsyncWriteThread::write(std::shared_ptr<CacheStore> store, const Row& row, int64_t position,
                                    const void* data, int64_t length, Stored stored) {
  std::unique_ptr<PendingWrite> item;
  if (state_->running) {
    // The check and the charge are one step, so two callers cannot both take the last room. With a
    // limit of 1000 and 900 queued, 200 more bytes are dropped.
    std::lock_guard<std::mutex> lock(state_->accountingMutex);
    int64_t limit = state_->maxMemory;
    if (limit < 0 || state_->queuedBytes + length <= limit) {
      item.reset(new PendingWrite(state_->memory, std::move(store), row, position, data, length,
                                  std::move(stored)));
      state_->queuedBytes += length;
    }
  }
  if (item)
    enqueue(std::move(item));
  else if (stored)
    stored(false);
}

void CacheStore::AsyncWriteThread::enqueue(std::unique_ptr<PendingWrite> item) {
  std::lock_guard<std::mutex> lock(state_->queueMutex);
  state_->queue.push_back(std::move(item));
  state_->wake.notify_one();
}

bool CacheStore::AsyncWriteThread::isWriterThread() const {
  return state_->id.load() == std::this_thread::get_id();
}

bool CacheStore::AsyncWriteThread::running() const { return state_->running; }

int64_t CacheStore::AsyncWriteThread::maxMemory() const { return state_->maxMemory; }

void CacheStore::AsyncWriteThread::setMaxMemory(int64_t bytes) { state_->maxMemory = bytes; }

int64_t CacheStore::AsyncWriteThread::queuedBytes() const {
  std::lock_guard<std::mutex> lock(state_->accountingMutex);
  return state_->queuedBytes;
}
