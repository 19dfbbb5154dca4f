// CacheError: the cache's one exception. Its message is the failure's text,
// followed by " result: " and the SQLite result code for database failures
// or by ": " and the path for file failures. It also keeps the SQLite code
// and the C library's errno of the failed call (0 when none), so the store
// can tell a full disk from any other failure.
#ifndef NAS_CACHE_CACHEERROR_H_
#define NAS_CACHE_CACHEERROR_H_

#include <stdexcept>
#include <string>

class CacheError : public std::runtime_error {
 public:
  explicit CacheError(const std::string& message);
  // A database failure: message + " result: " + code.
  CacheError(const std::string& message, int sqliteCode);
  // A file failure: message + ": " + path (message alone when path is
  // empty), with the errno of the call.
  CacheError(const std::string& message, const std::string& path, int errnum);
  ~CacheError() override;

  int sqliteCode() const { return sqliteCode_; }
  int errnum() const { return errnum_; }
  // No room left on the device (ENOSPC, EDQUOT or SQLITE_FULL).
  bool diskFull() const;

 private:
  int sqliteCode_ = 0;
  int errnum_ = 0;
};

#endif  // NAS_CACHE_CACHEERROR_H_
