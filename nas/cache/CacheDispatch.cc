// Cache::handleRequest: the dispatcher of the local HTTP API. It picks the
// handler by the method and the query argument "action"; for now every
// handler forwards the request unchanged to the device.
#include <exception>
#include <memory>
#include <string>

#include "cache/Cache.h"
#include "proxy/EvHTPRequest.h"
#include "proxy/HTTPRequestAsync.h"
#include "proxy/HTTPRequestAsyncFactory.h"

bool Cache::handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                          std::shared_ptr<EvHTPRequest> request) {
  if (!request) return false;
  try {
    return dispatch(client, device, request);
  } catch (const std::exception&) {
    return false;  // the server answers 500
  } catch (...) {
    return false;
  }
}

bool Cache::dispatch(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                     const std::shared_ptr<EvHTPRequest>& request) {
  if (!request->hasRequest()) return true;  // no answer is due any more
  // Reads, writes and folder operations get their own handlers once the
  // cache answers and stores; until then each goes to the device unchanged.
  return forwardRequest(client, device, request);
}

bool Cache::forwardRequest(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                           const std::shared_ptr<EvHTPRequest>& request) {
  if (!requestFactory_) return false;
  // No cache in between: the reply steps go straight to the request.
  std::shared_ptr<HTTPRequestAsync> forwarding = requestFactory_->create(client, device, nullptr, request);
  return forwarding && forwarding->send();
}
