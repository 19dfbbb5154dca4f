// CacheStore: the local store of file bytes, folder listings and
// miniatures fetched from the storage devices, and nothing of how they are
// asked for. Metadata lives in the database (one row per entry, one per
// stored byte range, a "piece"); the bytes of each piece live in a part
// file in the cache folder named by the piece's id. It also keeps the table
// of open part files, the writer thread with its memory, the limit and the
// eviction that holds the store to it, and the repair of rows whose files
// went.
//
// Invariants: pieces of one entry never overlap; a part file holds at least
// its piece's size in bytes and bytes past that are ignored; a piece's
// bytes change only by renaming a finished temporary file into place, so a
// reader, or the next start after a kill, sees the whole old or the whole
// new file. A rewrite first compares: an entry holds one version of the
// device's file (a changed file drops the entry), so a rewrite nearly always
// brings bytes the piece holds already, and those are not written at all;
// only a rewrite that changes bytes pays for the copy. Appends write past
// the recorded size, which no reader trusts until the row grows. After
// construction every piece row names an existing part file that is long
// enough and every file in the folder is named by a piece.
//
// Threads: every write of bytes (storeSpansThen, and after it eviction)
// runs on the writer thread; store and storeThen on any other thread only
// queue a copy of the bytes, which holds the store alive until written.
// The request side calls the rest from the event-loop thread (disks() only
// there); removals also run on the writer when it evicts, and both threads
// meet under partsMutex_.
//
// Lock order: the database's own mutex is taken inside partsMutex_; no
// callback (Stored) runs under partsMutex_.
#ifndef NAS_CACHE_CACHESTORE_H_
#define NAS_CACHE_CACHESTORE_H_

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nas/cache/DBInterface.h"
#include "nas/cache/FSInterface.h"

class ByteSpans;
class PartFileTable;

// Made with std::make_shared only: queued writes hold the store alive.
class CacheStore : public std::enable_shared_from_this<CacheStore> {
 public:
  class AsyncWriteThread;
  class PendingWrite;
  using Row = DBInterface::CacheRow;
  using RowPtr = DBInterface::RowPtr;
  using Piece = DBInterface::CacheContentRow;
  using PiecePtr = DBInterface::PiecePtr;
  // Told (on the writer thread, or at once when the write was dropped)
  // whether a store put every byte in place.
  using Stored = std::function<void(bool)>;
  // The disk names of each device (by its id), read from its listing of "/".
  using DiskSets = std::map<int, std::set<std::string>>;

  // A piece stops growing here and a touching piece follows, so a rewrite
  // through a temporary file never copies more than this.
  static constexpr int64_t kMaxPieceSize = 64 << 20;

  // Connects the database and reconciles it with the folder; a database
  // that cannot serve is recreated empty along with the folder.
  CacheStore(std::string cacheFolder, std::shared_ptr<FSInterface> fs, std::shared_ptr<DBInterface> db);
  // Stops the writer (on the writer thread itself: lets it end on its own).
  ~CacheStore();
  CacheStore(const CacheStore&) = delete;
  CacheStore& operator=(const CacheStore&) = delete;

  // Stores length bytes at position of the entry row (already in the
  // database). On any thread but the writer it only queues a copy.
  void store(RowPtr row, int64_t position, const void* data, int64_t length);
  void storeThen(RowPtr row, int64_t position, const void* data, int64_t length, Stored stored);
  // The same for bytes in several buffers, on the writer thread only.
  void storeSpansThen(RowPtr row, int64_t position, const ByteSpans& bytes, Stored stored);
  std::string diskOf(int landeviceId, const std::string& path);
  void removeFile(RowPtr row);
  void dropParentListing(const std::string& path, int landeviceId);
  DiskSets& disks();

  // The device's answer to a check of row: ok stamps the entry with the
  // device's mt (its type may have changed what the limit counts), not ok
  // removes it.
  void onRevalidated(RowPtr row, bool ok, int64_t mt);
  // Removes the entry at path (bytes or listing, and miniature) with every
  // entry below it; removeBelow only those below ("path/" as a prefix).
  void removeEntry(const std::string& path, int landeviceId);
  void removeBelow(const std::string& path, int landeviceId);
  // Removes every cached listing of the device.
  void dropListings(int landeviceId);
  // Drops the piece rows whose part files are missing.
  void repairContents();
  std::string partName(const Piece& piece) const;
  // The piece's part file, open for reading and long enough; null when not
  // (also never while the piece is still being created). partsMutex_ not held.
  std::shared_ptr<FILE> openPart(const Piece& piece);
  // Drops a piece whose part file failed us, file and row.
  void dropPiece(const Piece& piece);
  FSInterface& fileSystem() { return *fs_; }
  bool partExists(const Piece& piece);
  static bool piecePrecedes(const PiecePtr& a, const PiecePtr& b);

  AsyncWriteThread& writer();
  int64_t maxCacheDiskSpace() const;
  void setMaxCacheDiskSpace(int64_t bytes);
  // The bytes counted against the limit (cached_size of the entries that
  // are not JSON), kept as a running total instead of summed per store.
  int64_t cachedBytes();
  std::shared_ptr<DBInterface> database() const { return db_; }
  const std::string& folder() const { return folder_; }

 private:
  void reconcile();
  // True when every byte was put in place.
  bool storeOnWriter(Row& row, int64_t position, const ByteSpans& data);
  bool writeAttempt(const Row& row, int64_t position, const ByteSpans& data, std::vector<PiecePtr>& created,
                    bool& resized);
  // data holds the gap's bytes, from position on.
  bool writeGap(int64_t cacheId, PiecePtr& previous, int64_t position, const ByteSpans& data,
                std::vector<PiecePtr>& created);
  PiecePtr createContent(int64_t cacheId, int64_t position, const ByteSpans& data);
  bool extendContent(PiecePtr& piece, const ByteSpans& data);
  bool overwriteContent(const Piece& piece, int64_t offsetInPiece, const ByteSpans& data);
  void removeContent(const Piece& piece);
  // Removes the piece's part file; from then on no answer reads it.
  void removePart(const Piece& piece);
  // Drops the row of a piece whose part file is gone or unusable.
  void forgetPiece(const Piece& piece);
  void evictToLimit();
  // cached_size of row id as the limit counts it; partsMutex_ held.
  int64_t countedSizeLocked(int64_t id);
  void halveLimit();

  // Part files (CacheFiles.cc).
  FILE* createTempFile(std::string* path);
  void appendToPart(const std::string& path, int64_t offset, const ByteSpans& data);
  // True when the part file already holds data at offset.
  bool partHolds(const std::string& path, int64_t offset, const ByteSpans& data);
  // The old part file with [offset, offset + length) replaced by data.
  std::string rewriteToTempFile(const std::string& oldPath, int64_t oldSize, int64_t offset,
                                int64_t length, const ByteSpans& data);
  void copyRange(FILE* from, const std::string& fromPath, FILE* to, const std::string& toPath,
                 int64_t count);
  void writeAll(FILE* file, const uint8_t* data, int64_t count, const char* text,
                const std::string& path);
  // Writes every byte of data at offset of file (its stdio buffer flushed
  // first), short writes resumed, IOV_MAX buffers per call at most.
  void writeAt(FILE* file, int64_t offset, const ByteSpans& data, const char* text, const std::string& path);

  std::string folder_;
  std::string separator_;
  std::atomic<int64_t> maxCacheDiskSpace_{0};
  std::shared_ptr<FSInterface> fs_;
  std::shared_ptr<DBInterface> db_;
  std::unique_ptr<AsyncWriteThread> writer_;
  std::unique_ptr<PartFileTable> openParts_;
  DiskSets disks_;
  // Held while a part file appears or is replaced and while an entry's files
  // and rows go, so a removal on another thread never misses a part file
  // that the writer is about to put in place. Also guards cachedBytes_,
  // so a change to an entry's cached_size and to the total are one step.
  std::mutex partsMutex_;
  int64_t cachedBytes_ = 0;
};

#endif  // NAS_CACHE_CACHESTORE_H_
