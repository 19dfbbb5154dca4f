// FSInterface: the cache's only way to files. Handles pass through
// untouched (C library FILE pointers, zero-terminated paths); no operation
// throws, every failure is the call's own result (null, -1, EOF, a short
// count) with errno set as the C library left it. Offsets and lengths are
// 64-bit so part files may pass 2 GiB.
#ifndef NAS_CACHE_FSINTERFACE_H_
#define NAS_CACHE_FSINTERFACE_H_

#include <sys/stat.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class FSInterface {
 public:
  virtual ~FSInterface();

  virtual FILE* fopen(const char* path, const char* mode) = 0;
  virtual int fclose(FILE* file) = 0;
  virtual int fflush(FILE* file) = 0;
  virtual int fseek(FILE* file, int64_t offset, int whence) = 0;
  virtual size_t fwrite(const void* data, size_t size, size_t count, FILE* file) = 0;
  virtual size_t fread(void* buffer, size_t size, size_t count, FILE* file) = 0;
  // Writes the buffers at offset of the file's descriptor, past its stdio
  // buffer (flush that first), as one system call: the bytes written, which
  // may be fewer than asked, or -1.
  virtual int64_t pwritev(FILE* file, const struct iovec* buffers, int count, int64_t offset) = 0;
  // Reads at offset of the file's descriptor, past its stdio buffer and
  // without moving its position (readers may share the file), as one
  // system call: the bytes read, fewer at the file's end, or -1.
  virtual int64_t pread(FILE* file, void* buffer, size_t length, int64_t offset) = 0;
  virtual int remove(const char* path) = 0;
  virtual int rename(const char* oldPath, const char* newPath) = 0;
  virtual int stat(const char* path, struct stat* record) = 0;
  virtual int truncate(const char* path, uint64_t length) = 0;
  // Creates a unique file from a pattern ending in six X (changed in place)
  // and opens it for writing; null on failure.
  virtual FILE* mkstemp(char* pattern) = 0;
  virtual std::string separator() = 0;
  // Creates one folder (mode 0755); 0 or -1.
  virtual int mkdir(const char* path) = 0;
  // The names in a folder, without "." and ".."; false when it cannot be read.
  virtual bool listDirectory(const char* path, std::vector<std::string>* names) = 0;
};

#endif  // NAS_CACHE_FSINTERFACE_H_
