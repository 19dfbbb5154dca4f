// The read side of the cache: reads of files, listings and miniatures, the
// forwardings that store what passes, and the cache's own "props" and
// ranged reads.
#include <exception>
#include <string>
#include <utility>

#include "nas/cache/CacheStore.h"
#include "core/config/LanDevice.h"
#include "nas/localapi/LocalApiHandler.h"
#include "nas/localapi/Query.h"
#include "nas/localapi/RequestPath.h"
#include "nas/localapi/StatQuery.h"
#include "nas/localapi/StreamQueries.h"
#include "nas/proxy/DevicePath.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/HTTPRequestAsync.h"
#include "nas/proxy/HTTPRequestAsyncFactory.h"
#include "nas/proxy/InternalHTPGetRequest.h"

namespace {

std::string pathOf(EvHTPRequest& request) {
  const char* path = request.getPath();
  return normalizePath(path != nullptr ? path : "");
}

}  // namespace

// False means that no forwarding could be started and the request is still unanswered; true means
// that it is answered or that the answer is under way. A fresh entry is served at once, a stale
// one only after onReadStat has compared it with the device's props.
bool LocalApiHandler::handleRead(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  const std::string path = pathOf(*request);
  const int id = static_cast<int>(device->id);
  if (path == "/") {
    // The disks are read from the device once per run before "/" is served.
    auto known = store_.disks().find(id);
    // An unknown or empty set of disks sends "/" to the device even if a listing is cached;
    // DisksReadQuery fills the set from the reply.
    if (known == store_.disks().end() || known->second.empty()) return readFromDevice(client, device, request);
  }
  // The file is changing: what the device answers meanwhile is not stored.
  if (writesInFlight(id, path)) return forwardRequest(client, device, request);
  std::vector<PiecePtr> pieces;
  RowPtr row = store_.database()->findWithContents(path, id, 0, answerPick(request), &pieces);
  if (!row) return readFromDevice(client, device, request);
  if (isFresh(*row)) {
    answerFromCache(client, device, request, row, false, &pieces);
    return true;
  }
  // The callback holds the handler, the request and the row until the props arrive. If the props
  // request cannot be sent, it runs with kFailed before handleRead returns, so true is right in
  // that case too.
  std::shared_ptr<LocalApiHandler> self = shared();
  statOnDevice(client, device, path, [self, client, device, request, row](const StatResult& result) {
    self->onReadStat(client, device, request, row, result);
  });
  return true;
}

void LocalApiHandler::onReadStat(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request,
                                 RowPtr row, const StatResult& result) {
  try {
    if (!request->hasRequest()) return;
    if (result.outcome == StatResult::kMissing) {
      store_.removeFile(row);
      request->sendReply(404);
      return;
    }
    if (result.outcome == StatResult::kFailed) {
      // No word from the device is no news about the entry: it stays.
      request->sendReply(502);
      return;
    }
    // Another "mt" means that the stored bytes belong to an older state. The entry goes first, so
    // that ReadQuery fills a new one. The caller of handleRead was told true, so a forwarding that
    // does not start must be answered here.
    if (result.mt != row->timestamp) {
      store_.removeFile(row);
      if (!readFromDevice(client, device, request)) request->sendReply(500);
      return;
    }
    // The "mt" still matches, so only the time of the check is renewed and the stored bytes serve
    // the read.
    row->stat_timestamp = now();
    store_.database()->updateFileInCache(*row);
    sendFileFromCache(client, device, request, row);
  } catch (const std::exception&) {
    request->abortReply();
  }
}

bool LocalApiHandler::handleThumbnail(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  std::vector<PiecePtr> pieces;
  RowPtr row = store_.database()->findWithContents(pathOf(*request), static_cast<int>(device->id), 1,
                                                   answerPick(request), &pieces);
  if (!row) return thumbnailFromDevice(client, device, request);
  answerFromCache(client, device, request, row, true, &pieces);
  return true;
}

// Ties the query to a forwarding, registers it and sends. Both links and the table entry are in
// place before send(), so that reply steps and abandonQueries() find them. On false or an
// exception nothing has been answered here; that is left to the caller.
bool LocalApiHandler::startQuery(const RequestPtr& request, const std::shared_ptr<Query>& query) {
  if (!requestFactory_) return false;
  std::shared_ptr<HTTPRequestAsync> forwarding =
      requestFactory_->create(query->client(), query->device(), request);
  if (!forwarding) return false;
  query->setAsyncRequest(forwarding);
  forwarding->setReplySink(query);
  registerQuery(request, query);
  // Never sent: the two must not keep each other.
  const auto unsent = [&] {
    unregisterQuery(request);
    forwarding->setReplySink(nullptr);
    query->setAsyncRequest(nullptr);
  };
  try {
    if (forwarding->send()) return true;
  } catch (...) {
    unsent();
    throw;
  }
  unsent();
  return false;
}

bool LocalApiHandler::forwardRequest(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  return startQuery(request, std::make_shared<Query>(request, client, device));
}

bool LocalApiHandler::readFromDevice(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  const char* received = request->getPath();
  std::shared_ptr<Query> query;
  if (received != nullptr && std::string(received) == "/") {
    query = std::make_shared<DisksReadQuery>(shared(), request, client, device);
  } else {
    query = std::make_shared<ReadQuery>(shared(), request, client, device);
  }
  return startQuery(request, query);
}

bool LocalApiHandler::thumbnailFromDevice(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  return startQuery(request, std::make_shared<ThumbnailReadQuery>(shared(), request, client, device));
}

void LocalApiHandler::statOnDevice(const ClientPtr& client, const DevicePtr& device, const std::string& path,
                                   StatCallback callback) {
  // This request carries no local one inside: the answer ends in the callback, not at a client.
  auto request = std::make_shared<InternalHTPGetRequest>();
  request->setPath(devicePathFor(path));
  request->setQueryArgument("action", "props");
  auto query = std::make_shared<InternalStatQuery>(request, client, device, callback);
  bool sent = false;
  try {
    sent = startQuery(request, query);
  } catch (const std::exception&) {
    sent = false;
  }
  // An unsent query gets no reply steps and so reports nothing itself. It was given a copy of the
  // callback, so this one can still be called.
  if (!sent) callback(StatResult{StatResult::kFailed, 0, 0});
}

void LocalApiHandler::readRangeFromDevice(const ClientPtr& client, const DevicePtr& device, RowPtr row, int64_t offset,
                                          int64_t length, bool streaming, std::function<void(bool)> callback,
                                          std::shared_ptr<EvHTPRequest> local) {
  // The local request rides inside: its connection's events and its
  // back-pressure reach the forwarding, and the checked bytes reach it.
  auto request = std::make_shared<InternalHTPGetRequest>(std::move(local));
  request->setPath(devicePathFor(row->path));
  request->setQueryArgument("action", "read");
  if (streaming) request->setQueryArgument("transport", "stream");
  // Both ends of a Range header are inclusive, hence the minus one: offset 100 and length 50 ask
  // for "bytes=100-149". The length must be at least 1, or the last byte would come before the
  // first.
  request->setHeader("Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1));
  bool sent = false;
  try {
    auto query = std::make_shared<InternalReadQuery>(shared(), request, client, device, row, offset,
                                                     length, callback);
    sent = startQuery(request, query);
  } catch (const std::exception&) {
    sent = false;
  }
  if (!sent) callback(false);
}

void LocalApiHandler::revalidate(const std::shared_ptr<Query>& query, RowPtr row) {
  if (query) revalidateEntry(query->client(), query->device(), std::move(row), false);
}

void LocalApiHandler::revalidateEntry(const ClientPtr& client, const DevicePtr& device, RowPtr row, bool checkSize) {
  // No client waits for this check, so it holds the handler weakly; if the handler is gone when
  // the props arrive, the result is dropped.
  std::weak_ptr<LocalApiHandler> weak = shared();
  statOnDevice(client, device, row->path, [weak, row, checkSize](const StatResult& result) {
    if (std::shared_ptr<LocalApiHandler> self = weak.lock()) self->applyRevalidation(row, result, checkSize);
  });
}

void LocalApiHandler::applyRevalidation(RowPtr row, const StatResult& result, bool checkSize) {
  // The entry is looked up again because it may have been removed or replaced while the props were
  // on their way. If row 7 was dropped and the path now has row 9, the answer for 7 must not touch
  // 9.
  RowPtr current = row->meta_type == 1 ? store_.database()->findThumbnail(row->path, row->landevice_id)
                                       : store_.database()->findFile(row->path, row->landevice_id);
  if (!current || current->id != row->id) return;  // moved or gone meanwhile
  // The answer may predate a write in flight; that write's own check follows.
  if (row->meta_type == 0 && writesInFlight(static_cast<int>(row->landevice_id), row->path)) return;
  // A 404, a failed request and, with checkSize, a size unlike the row's all reach the store as
  // not ok.
  const bool ok = result.outcome == StatResult::kOk && (!checkSize || result.size == row->size);
  store_.onRevalidated(row, ok, result.mt);
}
