// The dispatcher of the local HTTP API. It picks the handler by the method
// and the query argument "action" (compared case-sensitively; absent means
// "read"); whatever the cache has no handler for goes to the device
// unchanged through a plain Query.
#include "nas/localapi/LocalApiHandler.h"

#include <ctime>
#include <exception>
#include <memory>
#include <utility>

#include "nas/cache/CacheStore.h"
#include "nas/proxy/EvHTPRequest.h"
#include "nas/proxy/HTTPRequestAsyncFactory.h"
#include "nas/proxy/RequestAction.h"
#include "nas/proxy/RequestMethod.h"
#include "core/runtime/TaskExecutor.h"

// keepAlive is only stored here: the owner is still being built and cannot hand out a shared
// pointer to itself yet.
LocalApiHandler::LocalApiHandler(CacheStore& store, std::shared_ptr<HTTPRequestAsyncFactory> requestFactory,
                                 std::shared_ptr<TaskExecutor> taskExecutor, KeepAlive keepAlive, Clock clock)
    : store_(store),
      requestFactory_(std::move(requestFactory)),
      taskExecutor_(std::move(taskExecutor)),
      keepAlive_(std::move(keepAlive)),
      clock_(std::move(clock)) {
  // Tests the member, as the parameter has been moved from.
  if (!clock_) clock_ = [] { return static_cast<int64_t>(::time(nullptr)); };
}

LocalApiHandler::~LocalApiHandler() = default;

// The aliasing constructor shares the owner's reference count but points at this handler, so a
// weak_ptr made from the result expires with the owner.
std::shared_ptr<LocalApiHandler> LocalApiHandler::shared() { return {keepAlive_(), this}; }

int64_t LocalApiHandler::now() const { return clock_(); }

bool LocalApiHandler::isFresh(const Row& row) const {
  // Comes first, because a recent check stamp must not make an entry with an unanswered write
  // servable.
  if (row.timestamp == kUnconfirmed) return false;
  const int64_t time = now();
  // A stamp of 1000 is fresh up to 1060 and stale at 1061; at 999 the clock has gone back and the
  // entry counts as stale.
  return row.stat_timestamp <= time && time - row.stat_timestamp <= kFreshSeconds;
}

bool LocalApiHandler::handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                                    std::shared_ptr<EvHTPRequest> request) {
  if (!request || !device) return false;
  // Handlers may throw, as a rename without "to" does; nothing may unwind into the event loop.
  try {
    return dispatch(client, device, request);
  } catch (const std::exception&) {
    return false;  // the server answers 500
  } catch (...) {
    return false;
  }
}

bool LocalApiHandler::dispatch(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  // False would ask the server for a 500 on a request that is already gone.
  if (!request->hasRequest()) return true;  // no answer is due any more
  const RequestMethod method = request->getMethod();
  const RequestAction action = requestActionOf(request->getQueryArgument("action"));
  const bool get = method == RequestMethod::kGet;
  // Tested ahead of the split by method, since create is taken from both GET and POST.
  if ((get || method == RequestMethod::kPost) && action == RequestAction::kCreate) {
    return handleCreate(client, device, request);
  }
  // Past this point only GET remains; a GET with the write action falls to the default and is
  // forwarded.
  if (!get) {
    if ((method == RequestMethod::kPost || method == RequestMethod::kPut) && action == RequestAction::kWrite) {
      return handleWrite(client, device, request);
    }
    return forwardRequest(client, device, request);
  }
  switch (action) {
    case RequestAction::kRead: return handleRead(client, device, request);
    case RequestAction::kUnlink:
    // One handler does for both, as RemoveQuery treats files and folders alike.
    case RequestAction::kRmDir: return handleRemove(client, device, request);
    case RequestAction::kMkDir: return handleMkDir(client, device, request);
    case RequestAction::kRename: return handleRename(client, device, request);
    case RequestAction::kThumbnail: return handleThumbnail(client, device, request);
    default: return forwardRequest(client, device, request);
  }
}
