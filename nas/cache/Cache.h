// Cache: the local store of file bytes, folder listings and miniatures
// fetched from the storage devices. Metadata lives in the database (one row
// per entry, one per stored byte range, a "piece"); the bytes of each piece
// live in a part file in the cache folder named by the piece's id.
//
// Invariants: pieces of one entry never overlap; a part file holds at least
// its piece's size in bytes and bytes past that are ignored; part files are
// replaced only by renaming a finished temporary file, so a reader sees the
// whole old or the whole new file; after construction every piece row names
// an existing part file that is long enough and every file in the folder is
// named by a piece. All writes run on the writer thread; other threads only
// queue copies of the bytes.
#ifndef NAS_CACHE_CACHE_H_
#define NAS_CACHE_CACHE_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cache/CacheInterface.h"
#include "cache/DBInterface.h"
#include "cache/FSInterface.h"

class CommClient;
class EvHTPRequest;
class HTTPRequestAsyncFactory;
class LanDevice;
class Query;
class TaskExecutor;

class Cache : public CacheInterface, public std::enable_shared_from_this<Cache> {
 public:
  class AsyncWriteThread;
  class PendingWrite;
  using Row = DBInterface::CacheRow;
  using RowPtr = DBInterface::RowPtr;
  using Piece = DBInterface::CacheContentRow;
  using PiecePtr = DBInterface::PiecePtr;

  // A piece stops growing here and a touching piece follows, so a rewrite
  // through a temporary file never copies more than this.
  static constexpr int64_t kMaxPieceSize = 64 << 20;

  // Connects the database and reconciles it with the folder; a database
  // that cannot serve is recreated empty along with the folder.
  Cache(std::string cacheFolder, std::shared_ptr<FSInterface> fs, std::shared_ptr<DBInterface> db,
        std::shared_ptr<HTTPRequestAsyncFactory> requestFactory,
        std::shared_ptr<TaskExecutor> taskExecutor);
  ~Cache() override;

  // Stores length bytes at position of the entry row (already in the
  // database). On any thread but the writer it only queues a copy.
  void store(RowPtr row, int64_t position, const void* data, int64_t length) override;
  int64_t now() override;
  std::string diskOf(int landeviceId, const std::string& path) override;
  void removeFile(RowPtr row) override;
  void dropParentListing(const std::string& path, int landeviceId) override;
  DiskSets& disks() override;

  // Takes one accepted local request on the event-loop thread: true when
  // the cache took charge of it (an answer was or will be sent), false when
  // the server must answer 500. No exception leaves it.
  bool handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                     std::shared_ptr<EvHTPRequest> request);

  void onRevalidated(std::shared_ptr<Query> query, RowPtr row, bool ok, unsigned long size,
                     int64_t mt);
  // Drops the piece rows whose part files are missing.
  void repairContents();
  std::string partName(const Piece& piece) const;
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
  // Local request dispatch (CacheDispatch.cc).
  bool dispatch(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                const std::shared_ptr<EvHTPRequest>& request);
  bool forwardRequest(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                      const std::shared_ptr<EvHTPRequest>& request);
  void storeOnWriter(Row& row, int64_t position, const uint8_t* data, int64_t length);
  bool writeAttempt(const Row& row, int64_t position, const uint8_t* data, int64_t length,
                    std::vector<PiecePtr>& created);
  bool writeGap(int64_t cacheId, PiecePtr& previous, int64_t position, int64_t count,
                const uint8_t* data, std::vector<PiecePtr>& created);
  PiecePtr createContent(int64_t cacheId, int64_t position, int64_t count, const uint8_t* data);
  bool extendContent(PiecePtr& piece, int64_t count, const uint8_t* data);
  bool overwriteContent(const Piece& piece, int64_t offsetInPiece, int64_t count,
                        const uint8_t* data);
  void removeContent(const Piece& piece);
  void evictToLimit();
  // cached_size of row id as the limit counts it; partsMutex_ held.
  int64_t countedSizeLocked(int64_t id);
  void halveLimit();

  // Part files (CacheFiles.cc).
  FILE* createTempFile(std::string* path);
  void appendToPart(const std::string& path, int64_t offset, const uint8_t* data, int64_t count);
  std::string rewriteToTempFile(const std::string& oldPath, int64_t oldSize, int64_t offset,
                                int64_t length, const uint8_t* data, int64_t count);
  void copyRange(FILE* from, const std::string& fromPath, FILE* to, const std::string& toPath,
                 int64_t count);
  void writeAll(FILE* file, const uint8_t* data, int64_t count, const char* text,
                const std::string& path);

  std::string folder_;
  std::string separator_;
  std::atomic<int64_t> maxCacheDiskSpace_{0};
  std::shared_ptr<FSInterface> fs_;
  std::shared_ptr<DBInterface> db_;
  std::shared_ptr<HTTPRequestAsyncFactory> requestFactory_;
  std::shared_ptr<TaskExecutor> taskExecutor_;
  std::unique_ptr<AsyncWriteThread> writer_;
  DiskSets disks_;
  // Held while a part file appears or is replaced and while an entry's files
  // and rows go, so a removal on another thread never misses a part file
  // that the writer is about to put in place. Also guards cachedBytes_,
  // so a change to an entry's cached_size and to the total are one step.
  std::mutex partsMutex_;
  int64_t cachedBytes_ = 0;
};

#endif  // NAS_CACHE_CACHE_H_
