/*
 * Builds the message for each kind of failure and recognises a full disk from the kept codes.
 */
#include "nas/cache/CacheError.h"

#include <sqlite3.h>

#include <cerrno>

CacheError::CacheError(const std::string& message) : std::runtime_error(message) {}

CacheError::CacheError(const std::string& message, int sqliteCode)
    : std::runtime_error(message + " result: " + std::to_string(sqliteCode)),
      sqliteCode_(sqliteCode) {}

CacheError::CacheError(const std::string& message, const std::string& path, int errnum)
    : std::runtime_error(path.empty() ? message : message + ": " + path), errnum_(errnum) {}

CacheError::~CacheError() = default;

bool CacheError::diskFull() const {
  // The low byte of an extended SQLite result code is its primary code, so extended variants match
  // too.
  return errnum_ == ENOSPC || errnum_ == EDQUOT || (sqliteCode_ & 0xff) == SQLITE_FULL;
}
