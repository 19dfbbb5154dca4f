// Writes and folder operations: forwarded to the device unchanged through
// the queries that bring the cache in line once the device has answered.
#include <exception>
#include <string>
#include <vector>

#include "cache/Cache.h"
#include "cache/CacheChangeQueries.h"
#include "cache/CacheError.h"
#include "cache/RequestPath.h"
#include "config/LanDevice.h"
#include "proxy/EvHTPRequest.h"

namespace {

const char kDefaultType[] = "application/octet-stream";

// A decimal position of at most 18 digits.
bool readOffset(const char* text, int64_t* offset) {
  if (text == nullptr || *text == '\0') return false;
  int64_t value = 0;
  int digits = 0;
  for (const char* p = text; *p != '\0'; ++p, ++digits) {
    if (*p < '0' || *p > '9' || digits == 18) return false;
    value = value * 10 + (*p - '0');
  }
  *offset = value;
  return true;
}

std::string pathOf(EvHTPRequest& request) {
  const char* path = request.getPath();
  return normalizePath(path != nullptr ? path : "");
}

}  // namespace

bool Cache::handleWrite(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  int64_t offset = 0;
  // Without a position the bytes have no place in the entry.
  if (!readOffset(request->getQueryArgument("offset"), &offset)) return forwardRequest(client, device, request);
  const std::string path = pathOf(*request);
  const int id = static_cast<int>(device->id);
  RowPtr row = db_->findFile(path, id);
  if (!row) {
    row = std::make_shared<Row>();
    row->landevice_id = id;
    row->path = path;
    row->name = lastPathComponent(path);
    const char* type = request->getHeader("Content-Type");
    row->content_type = type != nullptr && *type != '\0' ? type : kDefaultType;
    row->read_timestamp = now();
    db_->storeFileInCache(*row);
  }
  const int64_t length = static_cast<int64_t>(request->getBodyLength());
  if (length > 0) {
    std::vector<char> body(static_cast<std::size_t>(length));
    body.resize(request->copyBody(body.data(), body.size()));
    try {
      store(row, offset, body.data(), static_cast<int64_t>(body.size()));
    } catch (const CacheError&) {
      // The device still gets the write; the entry is checked afterwards.
    }
    if (offset + static_cast<int64_t>(body.size()) > row->size) {
      row->size = offset + static_cast<int64_t>(body.size());
      db_->updateFileInCache(*row);
    }
  }
  const bool sent = startQuery(request, std::make_shared<WriteQuery>(shared_from_this(), request, client, device, row));
  // The bytes stored were never the device's.
  if (!sent) removeFile(row);
  dropParentListing(path, id);
  return sent;
}

bool Cache::handleMkDir(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  return startQuery(request, std::make_shared<MkDirQuery>(shared_from_this(), request, client, device));
}

bool Cache::handleRemove(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  return startQuery(request, std::make_shared<RemoveQuery>(shared_from_this(), request, client, device));
}

bool Cache::handleRename(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  // Made before anything is sent: a rename without "to" never reaches the device.
  return startQuery(request, std::make_shared<RenameQuery>(shared_from_this(), request, client, device));
}
