// The part-file half of CacheStore: temporary files, appends and rewrites. Every
// file written here is closed and checked before its bytes are counted, so a
// full disk shows as a CacheError (with ENOSPC) and never as a short piece.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "nas/cache/ByteSpans.h"
#include "nas/cache/CacheError.h"
#include "nas/cache/CacheStore.h"

namespace {

const int64_t kCopyBuffer = 1 << 20;

bool allZero(const uint8_t* data, size_t n) {
  return n == 0 || (data[0] == 0 && std::memcmp(data, data + 1, n - 1) == 0);
}

// Bytes from the stream's position to the next data of its file: a hole,
// which reads as zeros without being stored. 0 where the file system cannot
// tell. The descriptor's offset is put back, so the stream's buffer stays
// in step with it.
int64_t holeAhead(FILE* file) {
  const int fd = fileno(file);
  const off_t at = fd < 0 ? -1 : ftello(file);
  const off_t kept = at < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
  if (kept < 0) return 0;
  off_t data = lseek(fd, at, SEEK_DATA);
  if (data < 0) data = errno == ENXIO ? lseek(fd, 0, SEEK_END) : at;
  lseek(fd, kept, SEEK_SET);
  return data > at ? data - at : 0;
}

}  // namespace

FILE* CacheStore::createTempFile(std::string* path) {
  char pattern[2048];
  std::snprintf(pattern, sizeof pattern, "%s%scache_tmp_file.XXXXXX", folder_.c_str(),
                separator_.c_str());
  FILE* file = fs_->mkstemp(pattern);
  if (!file) throw CacheError("cannot create temporary file", "", errno);
  *path = pattern;
  return file;
}

void CacheStore::writeAll(FILE* file, const uint8_t* data, int64_t count, const char* text,
                     const std::string& path) {
  if (count > 0 && fs_->fwrite(data, 1, static_cast<size_t>(count), file) != static_cast<size_t>(count))
    throw CacheError(text, path, errno);
}

void CacheStore::writeAt(FILE* file, int64_t offset, const ByteSpans& data, const char* text,
                    const std::string& path) {
  if (data.size() <= 0) return;
  if (fs_->fflush(file) != 0) throw CacheError(text, path, errno);
  std::vector<iovec> rest = data.buffers();
  std::size_t first = 0;  // rest[first] is the next byte's buffer
  while (first < rest.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
    int64_t written = fs_->pwritev(file, &rest[first], count, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw CacheError(text, path, written == 0 ? EIO : errno);
    offset += written;
    // A short write leaves the rest, maybe mid-buffer, for the next call.
    while (written > 0) {
      iovec& buffer = rest[first];
      const int64_t taken = std::min<int64_t>(written, static_cast<int64_t>(buffer.iov_len));
      buffer.iov_base = static_cast<uint8_t*>(buffer.iov_base) + taken;
      buffer.iov_len -= static_cast<std::size_t>(taken);
      written -= taken;
      if (buffer.iov_len == 0) ++first;
    }
  }
}

void CacheStore::appendToPart(const std::string& path, int64_t offset, const ByteSpans& data) {
  FILE* file = fs_->fopen(path.c_str(), "r+b");
  if (!file) throw CacheError("cannot append to file", path, errno);
  try {
    writeAt(file, offset, data, "cannot write to extend file", path);
  } catch (const CacheError&) {
    fs_->fclose(file);
    throw;
  }
  if (fs_->fclose(file) != 0) throw CacheError("cannot write to extend file", path, errno);
}

// Any failure to read only means the bytes must be written.
bool CacheStore::partHolds(const std::string& path, int64_t offset, const ByteSpans& data) {
  FILE* file = fs_->fopen(path.c_str(), "rb");
  if (!file) return false;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(data.size(), kCopyBuffer)));
  bool same = true;
  for (const iovec& span : data.buffers()) {
    const uint8_t* want = static_cast<const uint8_t*>(span.iov_base);
    for (size_t done = 0; same && done < span.iov_len;) {
      const size_t n = std::min(span.iov_len - done, buffer.size());
      same = fs_->pread(file, buffer.data(), n, offset) == static_cast<int64_t>(n) &&
             std::memcmp(buffer.data(), want + done, n) == 0;
      done += n;
      offset += static_cast<int64_t>(n);
    }
    if (!same) break;
  }
  fs_->fclose(file);
  return same;
}

// Zero blocks become holes (the last block is always written, so the file
// reaches its full length): a sparse part file stays sparse when rewritten.
// The old file's holes are passed over unread: a 20-byte write into a
// sparse file of gigabytes reads only what it stores.
void CacheStore::copyRange(FILE* from, const std::string& fromPath, FILE* to, const std::string& toPath,
                      int64_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kCopyBuffer)));
  while (count > 0) {
    const int64_t hole = std::min(holeAhead(from), count - 1);
    if (hole > 0) {
      if (fs_->fseek(from, hole, SEEK_CUR) != 0) throw CacheError("cannot read from old file", fromPath, errno);
      if (fs_->fseek(to, hole, SEEK_CUR) != 0) throw CacheError("cannot write to tempfile", toPath, errno);
      count -= hole;
    }
    size_t n = static_cast<size_t>(std::min<int64_t>(count, buffer.size()));
    if (fs_->fread(buffer.data(), 1, n, from) != n)
      throw CacheError("cannot read from old file", fromPath, errno);
    count -= static_cast<int64_t>(n);
    if (count > 0 && allZero(buffer.data(), n)) {
      if (fs_->fseek(to, static_cast<int64_t>(n), SEEK_CUR) != 0)
        throw CacheError("cannot write to tempfile", toPath, errno);
      continue;
    }
    writeAll(to, buffer.data(), static_cast<int64_t>(n), "cannot write to tempfile", toPath);
  }
}

// The new content of a part file: the old bytes before offset, count new
// bytes, the old bytes from offset + length on. The temporary file is
// removed on every failure.
std::string CacheStore::rewriteToTempFile(const std::string& oldPath, int64_t oldSize, int64_t offset,
                                     int64_t length, const ByteSpans& data) {
  std::string temp;
  FILE* out = createTempFile(&temp);
  FILE* old = nullptr;
  try {
    const int64_t end = offset + length;
    if (!oldPath.empty() && (offset != 0 || end < oldSize)) {
      old = fs_->fopen(oldPath.c_str(), "rb");
      if (!old) throw CacheError("error opening existing file", oldPath, errno);
    }
    if (old && offset != 0) copyRange(old, oldPath, out, temp, offset);
    writeAt(out, offset, data, "cannot write to tempfile", temp);
    if (old && end < oldSize) {
      if (fs_->fseek(old, end, SEEK_SET) != 0) throw CacheError("cannot seek on old file", oldPath, errno);
      if (fs_->fseek(out, offset + data.size(), SEEK_SET) != 0)
        throw CacheError("cannot write to tempfile", temp, errno);
      copyRange(old, oldPath, out, temp, oldSize - end);
    }
  } catch (const CacheError&) {
    if (old) fs_->fclose(old);
    fs_->fclose(out);
    fs_->remove(temp.c_str());
    throw;
  }
  if (old) fs_->fclose(old);
  if (fs_->fclose(out) != 0) {
    int errnum = errno;
    fs_->remove(temp.c_str());
    throw CacheError("cannot write to tempfile", temp, errnum);
  }
  return temp;
}
