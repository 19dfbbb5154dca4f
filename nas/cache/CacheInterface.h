// CacheInterface: the cache as the request side and the storage client see
// it. Cache is its only implementation.
#ifndef NAS_CACHE_CACHEINTERFACE_H_
#define NAS_CACHE_CACHEINTERFACE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "cache/DBInterface.h"

class Query;

class CacheInterface {
 public:
  using DiskSets = std::map<int, std::set<std::string>>;

  virtual void store(DBInterface::RowPtr row, int64_t position, const void* data,
                     int64_t length) = 0;
  virtual void revalidate(std::shared_ptr<Query> query, DBInterface::RowPtr row) = 0;
  virtual int64_t now() = 0;
  virtual std::string diskOf(int landeviceId, const std::string& path) = 0;
  virtual void removeFile(DBInterface::RowPtr row) = 0;
  virtual void dropParentListing(const std::string& path, int landeviceId) = 0;
  virtual DiskSets& disks() = 0;
  virtual ~CacheInterface();
};

#endif  // NAS_CACHE_CACHEINTERFACE_H_
