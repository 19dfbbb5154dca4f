// The upload queue's database "stel.sqlite": one row per file waiting to
// go to a device, kept across launches. Every operation takes a database
// opened for it (getDatabase) and is closed by its caller afterwards.
//
// The file's format is shared with earlier versions of the application and
// must not change: the table uploaded_file, its columns and user_version 1.
//
// Invariants:
// - Runs on the upload work queue only; it reads nothing of the
//   application's shared state, everything comes as arguments.
// - The user is never NULL in the table: a device used without a service
//   login stores and queries "".
// - Failures are values (false, none) and are logged with the database's
//   error text; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Sqlite.h"

// One row of uploaded_file.
struct UploadedFile {
  int64_t id = 0;
  std::string source;  // absolute path of the local file
  std::string url;     // folder path inside the disk + "/." + escaped name
  int64_t sent = 0;    // bytes the device acknowledged
  int64_t size = 0;
  int deviceId = 0;
  std::string user;
  std::string diskName;
};

class DbHelper {
 public:
  static constexpr const char* kDatabaseName = "stel.sqlite";
  static constexpr int kUserVersion = 1;

  // <documents>/stel.sqlite.
  static std::string databasePath(const std::string& documentsDirectory);
  // Opens (creating) the file; none, logged, when it cannot be opened.
  static std::optional<platform::Sqlite> getDatabase(const std::string& path);

  // Brings the file to user_version 1 (dropping a table of an older,
  // unversioned file) and creates the table when missing.
  static bool setupUploadedFileTableForDatabase(platform::Sqlite& db);
  // The new row's id, or none.
  static std::optional<int64_t> insertUploadedFile(platform::Sqlite& db, const std::string& source,
                                                   const std::string& url, uint64_t sent, uint64_t size, int deviceId,
                                                   const std::string& user, const std::string& diskName);
  // The rows of `user` in id order; of every device for deviceId -1.
  static std::optional<std::vector<UploadedFile>> selectUploadedFile(platform::Sqlite& db, const std::string& user,
                                                                     int deviceId);
  static bool updateUploadedFile(platform::Sqlite& db, int64_t id, int64_t sent);
  static bool deleteUploadedFile(platform::Sqlite& db, int64_t id);
};
