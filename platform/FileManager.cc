/*
 * Wraps Unix file calls, reporting failure through a bool or an optional where there is a result.
 * The calls share no state apart from a static counter that keeps temp names apart within the
 * process. Atomic writing and stale-temp removal are coupled: both build names from tempPrefix,
 * the writer appends its process id, and the cleaner reads that id back to learn whether the
 * writer still lives. A change to the name layout must reach both.
 */
#include "platform/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

std::string tempPrefix(const std::string& path) { return path + ".tmp."; }

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

bool FileManager::exists(const std::string& path) {
  struct stat st;
  // lstat looks at a link itself, so a link whose target is gone still exists here; isDirectory
  // and size follow it.
  return ::lstat(path.c_str(), &st) == 0;
}

bool FileManager::isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> FileManager::size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool FileManager::makeDirectory(const std::string& path) {
  if (path.empty()) return false;
  if (isDirectory(path)) return true;
  const std::string parent = parentOf(path);
  if (parent != path && !isDirectory(parent) && !makeDirectory(parent)) return false;
  // EEXIST is success when a folder is there: another process may have made it meanwhile, or
  // "a/b/" had "a/b" made as its parent.
  return ::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && isDirectory(path));
}

bool FileManager::remove(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  // Names are gathered and the folder closed before anything is deleted, so the listing is not
  // read while it changes.
  std::vector<std::string> names;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  bool ok = true;
  // The call stands before ok so that one failure does not stop the remaining entries from being
  // removed.
  for (const auto& name : names) ok = remove(path + "/" + name) && ok;
  return ::rmdir(path.c_str()) == 0 && ok;
}

std::optional<std::string> FileManager::makeTempDirectory(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  if (!::mkdtemp(&name[0])) return std::nullopt;
  return name;
}

std::optional<FileManager::TempFile> FileManager::makeTempFile(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  const int fd = ::mkostemp(&name[0], O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return TempFile{fd, name};
}

std::optional<FileManager::Space> FileManager::space(const std::string& path) {
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  return spaceOf(info);
}

FileManager::Space FileManager::spaceOf(const struct statvfs& info) {
  // Block counts are in units of f_frsize. With 4096-byte units, 2000000 blocks give 8192000000
  // bytes, hence the widening before the multiplication.
  const uint64_t unit = info.f_frsize ? info.f_frsize : info.f_bsize;
  return Space{static_cast<uint64_t>(info.f_blocks) * unit, static_cast<uint64_t>(info.f_bavail) * unit};
}

std::optional<std::string> FileManager::readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void FileManager::removeStaleTemps(const std::string& path) {
  const std::string folder = parentOf(path);
  const auto slash = path.rfind('/');
  const std::string prefix = tempPrefix(slash == std::string::npos ? path : path.substr(slash + 1));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> stale;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // "<prefix><pid>.<counter>"
    char* end = nullptr;
    const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    // For "notes.txt", the entry "notes.txt.tmp.812.3" yields 812. Zero and negative ids are
    // skipped because kill would address process groups.
    if (pid <= 0 || *end != '.') continue;
    // Signal 0 only probes. Just ESRCH means the process is gone; a permission error means it
    // exists, so its file stays.
    if (pid > INT_MAX || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) stale.push_back(name);
  }
  ::closedir(dir);
  for (const auto& name : stale) ::unlink((folder + "/" + name).c_str());
}

bool FileManager::writeAtomically(const std::string& path, const std::string& data) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  // O_EXCL refuses a name already taken, and each retry draws a new counter value; an error other
  // than EEXIST gives up at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = tempPrefix(path) + std::to_string(::getpid()) + "." + std::to_string(counter++);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // The umask may have narrowed the mode; set it outright.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // close stands first so that the descriptor is released even after a failed write; its own error
  // also prevents the rename.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The new content is already in place here, so false from this step does not mean the old
  // content survived.
  return syncFolder(parentOf(path));
}

}  // namespace platform
