/*
 * Carries file operations to the C library and POSIX, keeping no state of its own. Results pass
 * back unchanged, so failures show as the underlying call's return value with errno set. Streams
 * serve both buffered calls and positioned ones, which work on the descriptor beneath.
 */
#include "nas/cache/FSImplementation.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/registry/factory.h"

FSImplementation::~FSImplementation() = default;

FILE* FSImplementation::fopen(const char* path, const char* mode) { return ::fopen(path, mode); }

int FSImplementation::fclose(FILE* file) { return ::fclose(file); }

int FSImplementation::fflush(FILE* file) { return ::fflush(file); }

int FSImplementation::fseek(FILE* file, int64_t offset, int whence) {
  return ::fseeko(file, static_cast<off_t>(offset), whence);
}

size_t FSImplementation::fwrite(const void* data, size_t size, size_t count, FILE* file) {
  return ::fwrite(data, size, count, file);
}

size_t FSImplementation::fread(void* buffer, size_t size, size_t count, FILE* file) {
  return ::fread(buffer, size, count, file);
}

// Bypasses the stream's buffer and leaves the file position alone, so bytes still pending from
// fwrite need fflush first to land in order. May write fewer bytes than asked.
int64_t FSImplementation::pwritev(FILE* file, const struct iovec* buffers, int count, int64_t offset) {
  return ::pwritev(fileno(file), buffers, count, static_cast<off_t>(offset));
}

int64_t FSImplementation::pread(FILE* file, void* buffer, size_t length, int64_t offset) {
  return ::pread(fileno(file), buffer, length, static_cast<off_t>(offset));
}

int FSImplementation::remove(const char* path) { return ::remove(path); }

int FSImplementation::rename(const char* oldPath, const char* newPath) {
  return ::rename(oldPath, newPath);
}

int FSImplementation::stat(const char* path, struct stat* record) { return ::stat(path, record); }

int FSImplementation::truncate(const char* path, uint64_t length) {
  return ::truncate(path, static_cast<off_t>(length));
}

// Rewrites pattern in place with the name created, so it must be a writable buffer ending in
// XXXXXX.
FILE* FSImplementation::mkstemp(char* pattern) {
  int fd = ::mkstemp(pattern);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // close may overwrite errno, and the caller needs the reason fdopen failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return file;
}

std::string FSImplementation::separator() { return "/"; }

int FSImplementation::mkdir(const char* path) { return ::mkdir(path, 0755); }

// Appends to names without clearing it, in the order readdir gives, unsorted.
bool FSImplementation::listDirectory(const char* path, std::vector<std::string>* names) {
  DIR* dir = ::opendir(path);
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names->push_back(entry->d_name);
  }
  ::closedir(dir);
  return true;
}

void registerFSImplementation() {
  // A function-local static is constructed once, so repeated calls register nothing more.
  static papa::registra<FSInterface, FSImplementation, std::string, 0> registration(
      "FSImplementation");
}
