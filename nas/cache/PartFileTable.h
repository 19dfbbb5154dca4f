// PartFileTable: part files kept open for reading, by piece id, so a cached
// answer costs no open, stat and close of its part file. At most capacity
// files stay open, the least recently used closed first. A file is shared:
// the table's entry and every reader holding it keep it open, so forgetting
// an entry never closes a file under a reader.
//
// Invariant: once forget(id) returned, no lookup hands out the file that was
// at the part's path before; the store calls it after every removal and
// replacement of a part file. Opening and inserting happen under the same
// lock as forget, so a file opened just before a replacement is never
// inserted after its forget. Piece ids are never reused, so an entry always
// names the same bytes; a part file only grows in place.
#ifndef NAS_CACHE_PARTFILETABLE_H_
#define NAS_CACHE_PARTFILETABLE_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "nas/cache/FSInterface.h"

class PartFileTable {
 public:
  PartFileTable(std::shared_ptr<FSInterface> fs, std::size_t capacity);
  ~PartFileTable();
  PartFileTable(const PartFileTable&) = delete;
  PartFileTable& operator=(const PartFileTable&) = delete;

  // The part file of piece id for reading, at least minSize bytes long
  // (checked when opened and whenever minSize passes what was checked);
  // null when it is missing or short. path names it, asked only to open it.
  std::shared_ptr<FILE> open(int64_t id, int64_t minSize, const std::function<std::string()>& path);
  // Closes the table's hold of id's file, if any.
  void forget(int64_t id);
  std::size_t size();

 private:
  struct Entry {
    std::shared_ptr<FILE> file;
    int64_t checkedSize;
    std::list<int64_t>::iterator use;
  };
  std::shared_ptr<FILE> openLocked(int64_t id, int64_t minSize, const std::string& path);

  std::shared_ptr<FSInterface> fs_;
  const std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<int64_t, Entry> entries_;
  std::list<int64_t> uses_;  // the most recent first
};

#endif  // NAS_CACHE_PARTFILETABLE_H_
