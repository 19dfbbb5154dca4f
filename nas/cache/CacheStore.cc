#include "nas/cache/CacheStore.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "nas/cache/ByteSpans.h"
#include "nas/cache/CacheError.h"
#include "nas/cache/CacheWriter.h"
#include "nas/cache/PartFileTable.h"

namespace {
const char kJson[] = "application/json";
// Rows an eviction pass reads at a time; most passes need only the first few.
const int64_t kEvictBatch = 32;
// Part files kept open for answers: a few busy files, well under any
// descriptor limit.
const std::size_t kOpenParts = 32;
}  // namespace

CacheStore::CacheStore(std::string cacheFolder, std::shared_ptr<FSInterface> fs,
                       std::shared_ptr<DBInterface> db)
    : folder_(std::move(cacheFolder)),
      fs_(std::move(fs)),
      db_(std::move(db)),
      writer_(new AsyncWriteThread),
      openParts_(new PartFileTable(fs_, kOpenParts)) {
  separator_ = fs_->separator();
  // The one full sum: from here on every change goes through the total.
  try {
    db_->connect();
    reconcile();
    cachedBytes_ = db_->getCachedSizeSumWithContentTypeNotLike(kJson);
  } catch (const CacheError&) {
    // Only a cache: start over rather than refuse to start.
    db_->recreate();
    reconcile();
    cachedBytes_ = db_->getCachedSizeSumWithContentTypeNotLike(kJson);
  }
}

CacheStore::~CacheStore() {
  writer_->stop();
  db_->disconnect();
}

CacheStore::AsyncWriteThread& CacheStore::writer() { return *writer_; }

int64_t CacheStore::maxCacheDiskSpace() const { return maxCacheDiskSpace_.load(); }

void CacheStore::setMaxCacheDiskSpace(int64_t bytes) { maxCacheDiskSpace_.store(bytes); }

int64_t CacheStore::cachedBytes() {
  std::lock_guard<std::mutex> lock(partsMutex_);
  return cachedBytes_;
}

int64_t CacheStore::countedSizeLocked(int64_t id) {
  return db_->getCachedSizeOfWithContentTypeNotLike(id, kJson);
}

CacheStore::DiskSets& CacheStore::disks() { return disks_; }

bool CacheStore::piecePrecedes(const PiecePtr& a, const PiecePtr& b) { return a->pos < b->pos; }

std::string CacheStore::partName(const Piece& piece) const {
  char digits[32];
  int n = std::snprintf(digits, sizeof digits, "%" PRId64, piece.id);
  if (n < 0 || n > 18) throw CacheError("cannot correctly generate name from id!!");
  return folder_ + separator_ + digits;
}

bool CacheStore::partExists(const Piece& piece) {
  struct stat record;
  return fs_->stat(partName(piece).c_str(), &record) == 0;
}

// After a crash or with the folder removed by the application: rows and
// files are brought back to the invariants before anything reads them.
void CacheStore::reconcile() {
  fs_->mkdir(folder_.c_str());
  db_->deleteOrphanContents();
  std::set<std::string> named;
  for (const RowPtr& row : db_->listAll()) {
    // Devices found on the local network get new negative ids every run.
    if (row->landevice_id < 0) {
      removeFile(row);
      continue;
    }
    for (const PiecePtr& piece : db_->contents(*row, 0, -1)) {
      struct stat record;
      std::string path = partName(*piece);
      if (fs_->stat(path.c_str(), &record) != 0 || record.st_size < piece->size) {
        forgetPiece(*piece);
        continue;
      }
      named.insert(path.substr(folder_.size() + separator_.size()));
    }
    db_->updateCachedSize(*row);
  }
  std::vector<std::string> names;
  fs_->listDirectory(folder_.c_str(), &names);
  for (const std::string& name : names)
    if (!named.count(name)) fs_->remove((folder_ + separator_ + name).c_str());
}

void CacheStore::store(RowPtr row, int64_t position, const void* data, int64_t length) {
  storeThen(std::move(row), position, data, length, nullptr);
}

void CacheStore::storeThen(RowPtr row, int64_t position, const void* data, int64_t length, Stored stored) {
  if (length <= 0) {
    if (stored) stored(true);
    return;
  }
  if (!writer_->isWriterThread()) {
    writer_->write(shared_from_this(), *row, position, data, length, std::move(stored));
    return;
  }
  storeSpansThen(std::move(row), position, ByteSpans(data, length), std::move(stored));
}

void CacheStore::storeSpansThen(RowPtr row, int64_t position, const ByteSpans& bytes, Stored stored) {
  const bool whole = bytes.size() <= 0 || storeOnWriter(*row, position, bytes);
  if (stored) stored(whole);
}

bool CacheStore::storeOnWriter(Row& row, int64_t position, const ByteSpans& data) {
  bool whole = false;
  bool resized = false;
  for (;;) {
    std::vector<PiecePtr> created;
    try {
      if (!writeAttempt(row, position, data, created, resized)) return false;  // entry removed
      whole = true;
      break;
    } catch (const CacheError& error) {
      resized = true;
      for (const PiecePtr& piece : created) {
        try {
          removeContent(*piece);
        } catch (const CacheError&) {
        }
      }
      // Only a full disk is helped by a smaller cache; any other failure
      // would otherwise evict everything for nothing.
      if (!error.diskFull()) break;
      halveLimit();
      evictToLimit();
      if (maxCacheDiskSpace_.load() <= 0) break;
    }
  }
  // A store that only rewrote bytes inside pieces leaves every size as it
  // was: no database write.
  if (resized) {
    // The old and new size read around the update, under the same lock as
    // removals, so the total follows the rows exactly.
    std::lock_guard<std::mutex> lock(partsMutex_);
    const int64_t before = countedSizeLocked(row.id);
    db_->updateCachedSize(row);
    cachedBytes_ += countedSizeLocked(row.id) - before;
  }
  evictToLimit();
  return whole;
}

void CacheStore::halveLimit() { maxCacheDiskSpace_.store(maxCacheDiskSpace_.load() / 2); }

// One pass over [position, position + length): bytes inside pieces rewrite
// them, bytes between them extend the piece before or make new ones. False
// when the entry was removed meanwhile. resized tells whether any piece
// was made, grown or dropped.
bool CacheStore::writeAttempt(const Row& row, int64_t position, const ByteSpans& data,
                         std::vector<PiecePtr>& created, bool& resized) {
  const int64_t length = data.size();
  std::vector<PiecePtr> pieces = db_->contents(row, position, length);
  // The piece ending at position, asked for only when a gap comes before
  // any piece took the bytes (a rewrite inside a piece never needs it).
  PiecePtr previous;
  bool previousKnown = position <= 0;
  const auto knowPrevious = [&] {
    if (!previousKnown) previous = db_->findContentReaching(row.id, position);
    previousKnown = true;
  };
  const int64_t end = position + length;
  int64_t cursor = position;
  for (const PiecePtr& piece : pieces) {
    if (cursor >= end) break;
    if (cursor < piece->pos) {
      resized = true;
      knowPrevious();
      int64_t n = std::min(piece->pos, end) - cursor;
      if (!writeGap(row.id, previous, cursor, data.slice(cursor - position, n), created)) return false;
      cursor += n;
      if (cursor >= end) break;
    }
    int64_t n = std::min(piece->pos + piece->size, end) - cursor;
    const ByteSpans bytes = data.slice(cursor - position, n);
    if (!overwriteContent(*piece, cursor - piece->pos, bytes)) {
      // Its part file is gone: the piece was dropped, the bytes fill the hole.
      resized = true;
      knowPrevious();
      if (previous && previous->id == piece->id) previous.reset();
      if (!writeGap(row.id, previous, cursor, bytes, created)) return false;
    } else {
      previous = piece;  // a gap right after it extends it
      previousKnown = true;
    }
    cursor += n;
  }
  if (cursor < end) {
    resized = true;
    knowPrevious();
    return writeGap(row.id, previous, cursor, data.slice(cursor - position, end - cursor), created);
  }
  return true;
}

bool CacheStore::writeGap(int64_t cacheId, PiecePtr& previous, int64_t position, const ByteSpans& data,
                     std::vector<PiecePtr>& created) {
  int64_t done = 0;
  while (done < data.size()) {
    const int64_t count = data.size() - done;
    int64_t n;
    if (previous && previous->pos + previous->size == position && previous->size < kMaxPieceSize) {
      n = std::min(count, kMaxPieceSize - previous->size);
      if (!extendContent(previous, data.slice(done, n))) {
        previous.reset();
        continue;
      }
    } else {
      n = std::min(count, kMaxPieceSize);
      PiecePtr piece = createContent(cacheId, position, data.slice(done, n));
      if (!piece) return false;
      created.push_back(piece);
      previous = piece;
    }
    position += n;
    done += n;
  }
  return true;
}

CacheStore::PiecePtr CacheStore::createContent(int64_t cacheId, int64_t position, const ByteSpans& data) {
  const int64_t count = data.size();
  std::string temp = rewriteToTempFile("", 0, 0, count, data);
  auto piece = std::make_shared<Piece>();
  piece->cache_id = cacheId;
  piece->pos = position;
  piece->size = count;
  std::lock_guard<std::mutex> lock(partsMutex_);
  try {
    if (!db_->storeFileContent(*piece)) {
      fs_->remove(temp.c_str());
      return nullptr;
    }
  } catch (const CacheError&) {
    fs_->remove(temp.c_str());
    throw;
  }
  if (fs_->rename(temp.c_str(), partName(*piece).c_str()) != 0) {
    int errnum = errno;
    fs_->remove(temp.c_str());
    db_->deleteFileContent(*piece);
    throw CacheError("cannot store data to cache", "", errnum);
  }
  return piece;
}

// Writes at the piece's recorded end, so stray bytes left by a failed or
// killed earlier append are overwritten instead of shifting the new ones.
// False when the piece is gone (its file or its row).
bool CacheStore::extendContent(PiecePtr& piece, const ByteSpans& data) {
  struct stat record;
  if (fs_->stat(partName(*piece).c_str(), &record) != 0) {
    forgetPiece(*piece);
    return false;
  }
  appendToPart(partName(*piece), piece->size, data);
  auto grown = std::make_shared<Piece>(*piece);
  grown->size += data.size();
  if (!db_->updateFileContent(*grown)) return false;
  piece = grown;
  return true;
}

bool CacheStore::overwriteContent(const Piece& piece, int64_t offsetInPiece, const ByteSpans& data) {
  std::string path = partName(piece);
  struct stat record;
  if (fs_->stat(path.c_str(), &record) != 0 || record.st_size < piece.size) {
    forgetPiece(piece);
    return false;
  }
  // Bytes the piece already holds need no write, so nothing can tear.
  if (partHolds(path, offsetInPiece, data)) return true;
  std::string temp = rewriteToTempFile(path, piece.size, offsetInPiece, data.size(), data);
  std::lock_guard<std::mutex> lock(partsMutex_);
  // Removed meanwhile: renaming now would leave a file no row names.
  if (fs_->stat(path.c_str(), &record) != 0) {
    fs_->remove(temp.c_str());
    forgetPiece(piece);
    return false;
  }
  if (fs_->rename(temp.c_str(), path.c_str()) != 0) fs_->remove(temp.c_str());
  openParts_->forget(piece.id);
  return true;
}

void CacheStore::removeContent(const Piece& piece) {
  removePart(piece);
  db_->deleteFileContent(piece);
}

void CacheStore::removePart(const Piece& piece) {
  fs_->remove(partName(piece).c_str());
  openParts_->forget(piece.id);
}

void CacheStore::forgetPiece(const Piece& piece) {
  openParts_->forget(piece.id);
  db_->deleteFileContent(piece);
}

std::shared_ptr<FILE> CacheStore::openPart(const Piece& piece) {
  const auto path = [&] { return partName(piece); };
  if (std::shared_ptr<FILE> file = openParts_->open(piece.id, piece.size, path)) return file;
  // A new piece's row shows before its file is renamed into place, both
  // under partsMutex_: once that is free, a piece still listed has its file.
  std::lock_guard<std::mutex> lock(partsMutex_);
  return openParts_->open(piece.id, piece.size, path);
}

// Under the limit (the usual case) this reads no row; above it, the least
// recently read rows come in small batches, each removed before the next.
void CacheStore::evictToLimit() {
  const int64_t limit = maxCacheDiskSpace_.load();
  while (cachedBytes() > limit) {
    std::vector<RowPtr> rows = db_->listWithContentTypeNotLike(kJson, kEvictBatch);
    if (rows.empty()) return;
    for (const RowPtr& row : rows) {
      if (cachedBytes() <= limit) return;
      removeFile(row);
    }
  }
}

// Files first: a crash in between leaves rows without files, which the
// next start drops, never files that a later piece could be mistaken for.
void CacheStore::removeFile(RowPtr row) {
  std::lock_guard<std::mutex> lock(partsMutex_);
  const int64_t counted = countedSizeLocked(row->id);
  for (const PiecePtr& piece : db_->contents(*row, 0, -1)) removePart(*piece);
  db_->deleteFileInCache(*row);
  cachedBytes_ -= counted;
}

void CacheStore::removeEntry(const std::string& path, int landeviceId) {
  if (RowPtr row = db_->findFile(path, landeviceId)) removeFile(row);
  if (RowPtr row = db_->findThumbnail(path, landeviceId)) removeFile(row);
  removeBelow(path, landeviceId);
}

void CacheStore::removeBelow(const std::string& path, int landeviceId) {
  const std::string prefix = path == "/" ? path : path + "/";
  for (const RowPtr& row : db_->listBelow(prefix, landeviceId)) removeFile(row);
}

void CacheStore::dropListings(int landeviceId) {
  for (const RowPtr& row : db_->listListings(landeviceId)) removeFile(row);
}

void CacheStore::dropPiece(const Piece& piece) {
  std::lock_guard<std::mutex> lock(partsMutex_);
  const int64_t before = countedSizeLocked(piece.cache_id);
  removeContent(piece);
  Row owner;
  owner.id = piece.cache_id;
  db_->updateCachedSize(owner);
  cachedBytes_ += countedSizeLocked(piece.cache_id) - before;
}

void CacheStore::dropParentListing(const std::string& path, int landeviceId) {
  std::string::size_type slash = path.rfind('/');
  std::string key = slash == std::string::npos ? path : path.substr(0, slash);
  if (RowPtr row = db_->findFile(key, landeviceId)) removeFile(row);
}

std::string CacheStore::diskOf(int landeviceId, const std::string& path) {
  if (path.empty() || path == "/") return "/";
  const std::set<std::string>& names = disks_[landeviceId];
  if (names.empty()) throw CacheError("disks for landevice are empty");
  if (path[0] == '/') return "/" + diskOf(landeviceId, path.substr(1));
  if (names.count(path)) return path;
  std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos) return diskOf(landeviceId, path.substr(0, slash));
  return "/";
}

void CacheStore::onRevalidated(RowPtr row, bool ok, int64_t mt) {
  if (!ok) {
    removeFile(row);
    return;
  }
  row->timestamp = mt;
  row->cache_timestamp = mt;
  // The content type may change whether the entry counts against the limit.
  std::lock_guard<std::mutex> lock(partsMutex_);
  const int64_t before = countedSizeLocked(row->id);
  db_->updateFileInCache(*row);
  cachedBytes_ += countedSizeLocked(row->id) - before;
}

void CacheStore::repairContents() {
  for (const RowPtr& row : db_->listFiles())
    for (const PiecePtr& piece : db_->contents(*row, 0, row->size))
      if (!partExists(*piece)) forgetPiece(*piece);
}
