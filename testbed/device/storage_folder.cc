/*
 * Carries out a storage device's file operations on a local folder with POSIX calls and answers
 * each with an HTTP-like code. confinePath() gives a device path the clean form the methods
 * expect; they do not check it again, so it has to run first. Only the new name given to rename()
 * is confined here. codeOf() and done() turn errno into the answer, and listing() and props()
 * share entryOf() for the JSON of an entry.
 */
#include "storage_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace device {

namespace {

const size_t kMaxPath = 4096;

// Errors not named here, such as EACCES or EISDIR, become 500.
int codeOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 404;
    case EEXIST:
    case ENOTEMPTY: return 409;
    default: return 500;
  }
}

// Takes the system call as its argument, so errno is read right after it, before another call can
// change it.
int done(int result) { return result == 0 ? 200 : codeOf(errno); }

// Type as listings give it: 6 a disk (a folder right below the root), 4 a
// folder, 8 anything else.
int typeOf(const std::string& clean, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return 8;
  // "/Disk1" has no slash past its first and gives 6; "/Disk1/a" gives 4, and so does the root "/"
  // itself.
  return clean.size() > 1 && clean.find('/', 1) == std::string::npos ? 6 : 4;
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

// "/Disk1//a/" comes out as "/Disk1/a", and "/" alone, having no segments, as "/". *clean is
// written only on success.
bool confinePath(const std::string& decoded, std::string* clean) {
  if (decoded.empty() || decoded[0] != '/' || decoded.size() > kMaxPath) return false;
  std::string out;
  size_t start = 1;
  while (start <= decoded.size()) {
    size_t end = std::min(decoded.find('/', start), decoded.size());
    std::string segment = decoded.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    if (segment == "." || segment == "..") return false;
    for (unsigned char c : segment)
      if (c < 0x20 || c == 0x7f) return false;
    out += "/" + segment;
  }
  *clean = out.empty() ? "/" : out;
  return true;
}

bool StorageFolder::entryOf(const std::string& clean, const std::string& name, Json::Value* out) const {
  struct stat st;
  // lstat() describes a symbolic link itself, not its target, so a link is listed as type 8.
  if (lstat(fsPath(clean).c_str(), &st) != 0) return false;
  Json::Value& e = *out;
  e["n"] = name;
  e["l"] = name;
  e["t"] = typeOf(clean, st);
  e["s"] = Json::Int64(st.st_size);
  e["b"] = Json::Int64(st.st_blocks);
  e["m"] = Json::UInt(st.st_mode);
  e["nl"] = Json::UInt64(st.st_nlink);
  e["at"] = Json::Int64(st.st_atime);
  e["mt"] = Json::Int64(st.st_mtime);
  e["ct"] = Json::Int64(st.st_ctime);
  return true;
}

int StorageFolder::listing(const std::string& clean, Json::Value* out) const {
  DIR* dir = opendir(fsPath(clean).c_str());
  if (!dir) return codeOf(errno);
  std::vector<std::string> names;
  while (dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    // The root holds the disks only; hidden names there are the device's own.
    if (clean == "/" && (name[0] == '.' || d->d_type != DT_DIR)) continue;
    names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  Json::Value entries(Json::arrayValue);
  for (const std::string& name : names) {
    Json::Value e;
    // An entry that vanished since readdir() saw it is left out instead of failing the whole
    // listing.
    if (entryOf(join(clean, name), name, &e)) entries.append(e);
  }
  (*out)["entries"] = entries;
  return 200;
}

int StorageFolder::props(const std::string& clean, Json::Value* out) const {
  std::string name = clean == "/" ? "" : clean.substr(clean.rfind('/') + 1);
  return entryOf(clean, name, out) ? 200 : 404;
}

int StorageFolder::statvfs(Json::Value* out) const {
  struct statvfs fs;
  if (::statvfs(root_.c_str(), &fs) != 0) return 500;
  Json::Value& v = *out;
  v["bsize"] = Json::UInt64(fs.f_bsize);
  v["frsize"] = Json::UInt64(fs.f_frsize);
  v["blocks"] = Json::UInt64(fs.f_blocks);
  v["bfree"] = Json::UInt64(fs.f_bfree);
  v["bavail"] = Json::UInt64(fs.f_bavail);
  v["files"] = Json::UInt64(fs.f_files);
  v["ffree"] = Json::UInt64(fs.f_ffree);
  v["namemax"] = Json::UInt64(fs.f_namemax);
  return 200;
}

int StorageFolder::makeFolder(const std::string& clean) const {
  return done(mkdir(fsPath(clean).c_str(), 0755));
}

int StorageFolder::removeFile(const std::string& clean) const {
  struct stat st;
  // A failed lstat() falls through, so unlink() decides the code: 404 for a missing file.
  if (lstat(fsPath(clean).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 500;
  return done(unlink(fsPath(clean).c_str()));
}

int StorageFolder::removeFolder(const std::string& clean, bool recursive) const {
  if (clean == "/") return 400;
  if (!recursive) return done(rmdir(fsPath(clean).c_str()));
  struct stat st;
  if (lstat(fsPath(clean).c_str(), &st) != 0) return codeOf(errno);
  // remove_all() would also delete a plain file or a link, so only a folder goes on.
  if (!S_ISDIR(st.st_mode)) return 500;
  std::error_code error;
  std::filesystem::remove_all(fsPath(clean), error);
  return error ? 500 : 200;
}

int StorageFolder::rename(const std::string& clean, const std::string& to, bool replace) const {
  size_t diskEnd = clean.find('/', 1);
  std::string target;
  if (clean == "/" || diskEnd == std::string::npos || !confinePath("/" + to, &target) || target == "/")
    return 400;
  // "/Disk1/a" with to "/x/y" gives "/Disk1/x/y". The disk is taken from clean, so a new name
  // cannot choose another one.
  target = clean.substr(0, diskEnd) + target;
  struct stat st;
  if (lstat(fsPath(clean).c_str(), &st) != 0) return codeOf(errno);
  if (!replace && lstat(fsPath(target).c_str(), &st) == 0) return 409;
  return done(::rename(fsPath(clean).c_str(), fsPath(target).c_str()));
}

int StorageFolder::create(const std::string& clean) const {
  if (clean == "/") return 400;
  int fd = open(fsPath(clean).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return codeOf(errno);
  close(fd);
  return 200;
}

int StorageFolder::write(const std::string& clean, uint64_t offset, const char* data, size_t size) const {
  if (clean == "/") return 400;
  // No O_TRUNC, unlike create(): a file can be written in pieces, each keeping what the others
  // wrote.
  int fd = open(fsPath(clean).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return codeOf(errno);
  size_t written = 0;
  while (written < size) {
    ssize_t n = pwrite(fd, data + written, size - written, static_cast<off_t>(offset + written));
    if (n < 0 && errno == EINTR) continue;
    // pwrite() may store less than asked, so the loop carries on from there; zero or an error ends
    // it and gives 500.
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
  return written == size ? 200 : 500;
}

}  // namespace device
