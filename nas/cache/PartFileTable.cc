/*
 * Hands out shared read handles by piece id. One mutex keeps two structures in step: entries_
 * finds the open file, uses_ orders the ids by last use, and each entry keeps the iterator of its
 * own list node. A known id is answered from its entry, an unknown one by openLocked.
 */
#include "nas/cache/PartFileTable.h"

#include <sys/stat.h>

PartFileTable::PartFileTable(std::shared_ptr<FSInterface> fs, std::size_t capacity)
    : fs_(std::move(fs)), capacity_(capacity) {}

PartFileTable::~PartFileTable() = default;

std::shared_ptr<FILE> PartFileTable::open(int64_t id, int64_t minSize, const std::function<std::string()>& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(id);
  if (found != entries_.end()) {
    Entry& entry = found->second;
    // splice moves the node to the front without invalidating entry.use.
    uses_.splice(uses_.begin(), uses_, entry.use);
    // With checkedSize 100, a minSize of 80 needs no stat; 150 does, and a stat of 200 raises
    // checkedSize to 200.
    if (minSize <= entry.checkedSize) return entry.file;
    // Grown since: the same file, checked again.
    struct stat record;
    if (fs_->stat(path().c_str(), &record) == 0 && record.st_size >= minSize) {
      entry.checkedSize = record.st_size;
      return entry.file;
    }
    uses_.erase(entry.use);
    entries_.erase(found);
    return nullptr;
  }
  return openLocked(id, minSize, path());
}

std::shared_ptr<FILE> PartFileTable::openLocked(int64_t id, int64_t minSize, const std::string& path) {
  struct stat record;
  if (fs_->stat(path.c_str(), &record) != 0 || record.st_size < minSize) return nullptr;
  FILE* raw = fs_->fopen(path.c_str(), "rb");
  if (raw == nullptr) return nullptr;
  std::shared_ptr<FSInterface> fs = fs_;
  // The deleter holds its own fs, so a reader may close the file after the table is gone.
  std::shared_ptr<FILE> file(raw, [fs](FILE* f) { fs->fclose(f); });
  if (capacity_ == 0) return file;
  if (entries_.size() >= capacity_) {
    // Erase the entry before pop_back, which destroys the id that back() refers to.
    entries_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(id);
  entries_[id] = Entry{file, static_cast<int64_t>(record.st_size), uses_.begin()};
  return file;
}

void PartFileTable::forget(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  uses_.erase(found->second.use);
  entries_.erase(found);
}

std::size_t PartFileTable::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}
