/*
 * Moves the caller's three references into the creator registered under a fixed name;
 * registerHTTPRequestAsyncImplementation must have run before the first create.
 */
#include "nas/proxy/HTTPRequestAsyncFactory.h"

std::shared_ptr<HTTPRequestAsync> HTTPRequestAsyncFactory::create(
    std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
    std::shared_ptr<EvHTPRequest> request) {
  return Registry::instance().Create("HTTPRequestAsyncImplementation", std::move(client),
                                     std::move(device), std::move(request));
}

HTTPRequestAsyncFactory::~HTTPRequestAsyncFactory() = default;
