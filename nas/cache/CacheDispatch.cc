// Cache::handleRequest: the dispatcher of the local HTTP API. It picks the
// handler by the method and the query argument "action" (compared
// case-sensitively; absent means "read"); whatever the cache has no handler
// for goes to the device unchanged through a plain Query.
#include <exception>
#include <memory>
#include <string>

#include "cache/Cache.h"
#include "proxy/EvHTPRequest.h"

namespace {

constexpr int kGet = 0;
constexpr int kPost = 2;
constexpr int kPut = 3;

}  // namespace

bool Cache::handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                          std::shared_ptr<EvHTPRequest> request) {
  if (!request || !device) return false;
  try {
    return dispatch(client, device, request);
  } catch (const std::exception&) {
    return false;  // the server answers 500
  } catch (...) {
    return false;
  }
}

bool Cache::dispatch(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request) {
  if (!request->hasRequest()) return true;  // no answer is due any more
  const int method = request->getMethod();
  const char* argument = request->getQueryArgument("action");
  const std::string action = argument != nullptr ? argument : "read";
  if ((method == kGet || method == kPost) && action == "create") return handleCreate(client, device, request);
  if (method != kGet) {
    if ((method == kPost || method == kPut) && action == "write") return handleWrite(client, device, request);
    return forwardRequest(client, device, request);
  }
  if (action == "read") return handleRead(client, device, request);
  if (action == "unlink" || action == "rmdir") return handleRemove(client, device, request);
  if (action == "mkdir") return handleMkDir(client, device, request);
  if (action == "rename") return handleRename(client, device, request);
  if (action == "thumbnail") return handleThumbnail(client, device, request);
  return forwardRequest(client, device, request);
}
