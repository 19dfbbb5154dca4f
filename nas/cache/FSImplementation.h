// FSImplementation: FSInterface over the C library's file functions, each
// result returned unchanged. Registered as "FSImplementation" by
// registerFSImplementation (idempotent).
#ifndef NAS_CACHE_FSIMPLEMENTATION_H_
#define NAS_CACHE_FSIMPLEMENTATION_H_

#include "nas/cache/FSInterface.h"

// Stands behind the FSInterface pointer that cache code such as PartFileTable holds. A handle from
// fopen or mkstemp goes to the stream calls and is given back with fclose. The path calls need no
// handle, which lets a caller check a size with stat before opening.
class FSImplementation : public FSInterface {
 public:
  ~FSImplementation() override;

  FILE* fopen(const char* path, const char* mode) override;
  // The handle is dead after this call, even when the result is EOF.
  int fclose(FILE* file) override;
  int fflush(FILE* file) override;
  int fseek(FILE* file, int64_t offset, int whence) override;
  size_t fwrite(const void* data, size_t size, size_t count, FILE* file) override;
  size_t fread(void* buffer, size_t size, size_t count, FILE* file) override;
  int64_t pwritev(FILE* file, const struct iovec* buffers, int count, int64_t offset) override;
  int64_t pread(FILE* file, void* buffer, size_t length, int64_t offset) override;
  int remove(const char* path) override;
  int rename(const char* oldPath, const char* newPath) override;
  int stat(const char* path, struct stat* record) override;
  int truncate(const char* path, uint64_t length) override;
  // pattern must be a writable array, not a string literal.
  FILE* mkstemp(char* pattern) override;
  std::string separator() override;
  int mkdir(const char* path) override;
  bool listDirectory(const char* path, std::vector<std::string>* names) override;
};

void registerFSImplementation();

#endif  // NAS_CACHE_FSIMPLEMENTATION_H_
