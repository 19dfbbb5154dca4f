// DBInterface: the cache's metadata in "cache.db". Table cache holds one row
// per cached entry, keyed by (path, landevice_id, meta_type): meta_type 0 is
// a file's bytes or a folder listing, 1 its miniature. Table cache_content
// holds one row per stored byte range (a piece), whose bytes are in the part
// file named by the piece's id. Pieces of one entry never overlap; an
// entry's cached_size is the sum of its pieces' sizes. Row ids are never
// reused, so a part file name always means the same bytes.
//
// Every operation is atomic with respect to the others (one mutex in the
// implementation); nothing spans operations. Failures raise CacheError with
// the operation's text and the SQLite result code; lists and lookups that
// fail end early or give null instead.
#ifndef NAS_CACHE_DBINTERFACE_H_
#define NAS_CACHE_DBINTERFACE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DBInterface {
 public:
  struct CacheRow {
    int64_t id = 0;
    int64_t landevice_id = 0;
    int64_t meta_type = 0;
    std::string path;
    std::string name;
    std::string content_type;
    int64_t timestamp = 0;
    int64_t size = 0;
    int64_t cached_size = 0;
    int64_t cache_timestamp = 0;
    int64_t read_timestamp = 0;
    int64_t stat_timestamp = 0;
  };
  struct CacheContentRow {
    int64_t id = 0;
    int64_t cache_id = 0;
    int64_t pos = 0;
    int64_t size = 0;
  };
  using RowPtr = std::shared_ptr<CacheRow>;
  using PiecePtr = std::shared_ptr<CacheContentRow>;

  virtual ~DBInterface();

  virtual void createTables() = 0;
  // Opens or creates the file, creates and upgrades the tables; raises when
  // the file cannot serve (not a database, corrupt, unwritable).
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  // Deletes the database file and starts an empty one.
  virtual void recreate() = 0;
  virtual RowPtr findFile(const std::string& path, int64_t landeviceId) = 0;
  virtual RowPtr findThumbnail(const std::string& path, int64_t landeviceId) = 0;
  // Picks from an entry's row the range (offset, length) whose pieces to
  // read with it; false for none.
  using RangePick = std::function<bool(const CacheRow& row, int64_t* offset, int64_t* length)>;
  // The entry of meta_type at path and, read in the same transaction, its
  // pieces overlapping the range pick chooses (as contents); null and no
  // pieces when there is no entry.
  virtual RowPtr findWithContents(const std::string& path, int64_t landeviceId, int64_t metaType,
                                  const RangePick& pick, std::vector<PiecePtr>* pieces) = 0;
  // The pieces overlapping [offset, offset + length), by pos; all of the
  // entry's pieces when length is negative.
  virtual std::vector<PiecePtr> contents(const CacheRow& row, int64_t offset, int64_t length) = 0;
  // The first piece with pos < position <= pos + size, or null.
  virtual PiecePtr findContentReaching(int64_t cacheId, int64_t position) = 0;
  virtual std::vector<RowPtr> listFiles() = 0;
  virtual std::vector<RowPtr> listThumbnails() = 0;
  virtual std::vector<RowPtr> listAll() = 0;
  // The device's rows whose path begins with prefix, compared as text.
  virtual std::vector<RowPtr> listBelow(const std::string& prefix, int64_t landeviceId) = 0;
  // The device's folder listings (meta_type 0 rows of a JSON content type).
  virtual std::vector<RowPtr> listListings(int64_t landeviceId) = 0;
  // Rows whose content type does not contain type (ASCII case ignored), the
  // least recently read first.
  virtual std::vector<RowPtr> listWithContentTypeNotLike(const std::string& type) = 0;
  // The first count rows of listWithContentTypeNotLike: an eviction pass
  // walks them in batches instead of loading the whole table.
  virtual std::vector<RowPtr> listWithContentTypeNotLike(const std::string& type,
                                                         int64_t count) = 0;
  // The cached_size of row id when it exists and its content type does not
  // contain type; 0 otherwise.
  virtual int64_t getCachedSizeOfWithContentTypeNotLike(int64_t id, const std::string& type) = 0;
  virtual int64_t getCachedSizeSum() = 0;
  virtual int64_t getCachedSizeSumWithContentTypeNotLike(const std::string& type) = 0;
  virtual void storeFileInCache(CacheRow& row) = 0;
  // Inserts the piece only while its entry exists; false (id 0) otherwise.
  virtual bool storeFileContent(CacheContentRow& piece) = 0;
  // Writes every column but meta_type and cached_size.
  virtual void updateFileInCache(const CacheRow& row) = 0;
  // False when the piece's row is gone.
  virtual bool updateFileContent(const CacheContentRow& piece) = 0;
  virtual void updateCachedSize(CacheRow& row) = 0;
  virtual void deleteFileInCache(const CacheRow& row) = 0;
  virtual void deleteFileContent(const CacheContentRow& piece) = 0;
  // Deletes the pieces whose entry is gone.
  virtual void deleteOrphanContents() = 0;
};

#endif  // NAS_CACHE_DBINTERFACE_H_
