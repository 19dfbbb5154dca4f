// Writes and folder operations: forwarded to the device unchanged through
// the queries that bring the cache in line once the device has answered.
#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nas/cache/CacheError.h"
#include "nas/cache/CacheStore.h"
#include "core/config/LanDevice.h"
#include "nas/localapi/ChangeQueries.h"
#include "nas/localapi/LocalApiHandler.h"
#include "nas/localapi/RequestPath.h"
#include "nas/proxy/EvHTPRequest.h"
#include "core/runtime/TaskExecutor.h"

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

bool LocalApiHandler::handleWrite(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  int64_t offset = 0;
  // Without a position the bytes have no place in the entry.
  if (!readOffset(request->getQueryArgument("offset"), &offset)) return forwardRequest(client, device, request);
  const std::string path = pathOf(*request);
  const int id = static_cast<int>(device->id);
  std::vector<char> body(request->getBodyLength());
  body.resize(request->copyBody(body.data(), body.size()));
  const char* type = request->getHeader("Content-Type");
  auto query = std::make_shared<WriteQuery>(shared(), request, client, device, offset, std::move(body),
                                            type != nullptr && *type != '\0' ? type : kDefaultType);
  writeSent(id, path);
  bool sent = false;
  try {
    sent = startQuery(request, query);
  } catch (const std::exception&) {
    query->answer(false);
    throw;
  }
  if (!sent) query->answer(false);
  store_.dropParentListing(path, id);
  return sent;
}

void LocalApiHandler::writeSent(int landeviceId, const std::string& path) {
  ++writesInFlight_[std::make_pair(landeviceId, path)];
  RowPtr row = store_.database()->findFile(path, landeviceId);
  if (!row || row->timestamp == kUnconfirmed) return;
  row->timestamp = kUnconfirmed;
  store_.database()->updateFileInCache(*row);
}

bool LocalApiHandler::writesInFlight(int landeviceId, const std::string& path) const {
  return writesInFlight_.count(std::make_pair(landeviceId, path)) > 0;
}

void LocalApiHandler::writeAnswered(const ClientPtr& client, const DevicePtr& device, const std::string& path,
                                    int64_t offset, const std::vector<char>& bytes, const std::string& type,
                                    bool done) {
  const int id = static_cast<int>(device->id);
  if (!done) {
    onWriteStored(client, device, path, false);
    return;
  }
  RowPtr row = store_.database()->findFile(path, id);
  if (!row) {
    row = std::make_shared<Row>();
    row->landevice_id = id;
    row->path = path;
    row->name = lastPathComponent(path);
    row->content_type = type;
    row->read_timestamp = now();
    store_.database()->storeFileInCache(*row);
  }
  // A read meanwhile may have confirmed the device's bytes of before.
  row->timestamp = kUnconfirmed;
  row->size = std::max(row->size, offset + static_cast<int64_t>(bytes.size()));
  store_.database()->updateFileInCache(*row);
  std::weak_ptr<LocalApiHandler> weak = shared();
  auto stored = [weak, client, device, path](bool whole) {
    std::shared_ptr<LocalApiHandler> self = weak.lock();
    if (!self || !self->taskExecutor_) return;  // without a loop the entry stays unconfirmed
    self->taskExecutor_->execute([weak, client, device, path, whole] {
      if (std::shared_ptr<LocalApiHandler> cache = weak.lock()) cache->onWriteStored(client, device, path, whole);
    });
  };
  store_.storeThen(row, offset, bytes.data(), static_cast<int64_t>(bytes.size()), stored);
}

void LocalApiHandler::onWriteStored(const ClientPtr& client, const DevicePtr& device, const std::string& path,
                                    bool stored) {
  const int id = static_cast<int>(device->id);
  auto found = writesInFlight_.find(std::make_pair(id, path));
  if (found != writesInFlight_.end() && --found->second <= 0) writesInFlight_.erase(found);
  if (!stored) {
    // Bytes the device holds may be missing under an old stamp.
    if (RowPtr row = store_.database()->findFile(path, id)) store_.removeFile(row);
    return;
  }
  confirmWrites(client, device, path);
}

void LocalApiHandler::confirmWrites(const ClientPtr& client, const DevicePtr& device, const std::string& path) {
  const int id = static_cast<int>(device->id);
  if (writesInFlight(id, path)) return;  // the last one confirms
  RowPtr row = store_.database()->findFile(path, id);
  if (!row) return;
  std::weak_ptr<LocalApiHandler> weak = shared();
  statOnDevice(client, device, path, [weak, row](const StatResult& result) {
    if (std::shared_ptr<LocalApiHandler> self = weak.lock()) self->applyRevalidation(row, result, true);
  });
}

bool LocalApiHandler::handleMkDir(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  return startQuery(request, std::make_shared<MkDirQuery>(shared(), request, client, device));
}

bool LocalApiHandler::handleRemove(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  return startQuery(request, std::make_shared<RemoveQuery>(shared(), request, client, device));
}

bool LocalApiHandler::handleRename(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  // Made before anything is sent: a rename without "to" never reaches the device.
  auto query = std::make_shared<RenameQuery>(shared(), request, client, device);
  query->prepare();
  return startQuery(request, query);
}

// The device empties or makes the file: its entry goes before the request
// does, so a run ending before the answer trusts none of the old bytes,
// and once more at the answer (a read meanwhile may have stored them).
bool LocalApiHandler::handleCreate(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  store_.removeEntry(pathOf(*request), static_cast<int>(device->id));
  return startQuery(request, std::make_shared<RemoveQuery>(shared(), request, client, device));
}
