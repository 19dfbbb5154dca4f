// The storage device's file system side: a folder whose top-level folders
// are the disks. Device paths are decoded text ("/Disk1/a b.jpg"); every
// operation first confines its path to the folder (confinePath), so no
// request reaches a file outside it. Outcomes are HTTP-like codes: 200 done,
// 400 bad argument, 404 missing, 409 exists or not empty, 500 other.
#ifndef TESTBED_DEVICE_STORAGE_FOLDER_H_
#define TESTBED_DEVICE_STORAGE_FOLDER_H_

#include <json/value.h>

#include <cstdint>
#include <string>

namespace device {

// A decoded device path made safe: "/" followed by segments joined by "/",
// empty segments dropped. False for a path not starting with "/", longer
// than 4096 bytes, or holding a NUL, a control byte, a "." or ".." segment.
bool confinePath(const std::string& decoded, std::string* clean);

class StorageFolder {
 public:
  explicit StorageFolder(std::string root) : root_(std::move(root)) {}

  bool usable() const { return !root_.empty(); }
  // The file system path of a confined device path.
  std::string fsPath(const std::string& clean) const { return root_ + clean; }

  // A folder's listing {"entries": [...]}; 200, 404 or 500.
  int listing(const std::string& clean, Json::Value* out) const;
  // One entry as in a listing; 200 or 404.
  int props(const std::string& clean, Json::Value* out) const;
  // The file system figures of the folder; 200 or 500.
  int statvfs(Json::Value* out) const;

  int makeFolder(const std::string& clean) const;
  int removeFile(const std::string& clean) const;
  int removeFolder(const std::string& clean, bool recursive) const;
  // to: a path on the disk of clean ("/x/y" for "/Disk1/x/y"), decoded.
  int rename(const std::string& clean, const std::string& to, bool replace) const;
  int create(const std::string& clean) const;
  int write(const std::string& clean, uint64_t offset, const char* data, size_t size) const;

 private:
  bool entryOf(const std::string& clean, const std::string& name, Json::Value* out) const;

  std::string root_;
};

}  // namespace device

#endif  // TESTBED_DEVICE_STORAGE_FOLDER_H_
