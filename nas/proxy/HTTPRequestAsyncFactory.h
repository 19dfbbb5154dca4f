// HTTPRequestAsyncFactory: makes the forwarding of one local request by the
// registered name "HTTPRequestAsyncImplementation", so the cache never names
// the class that talks to the tunnel. An unregistered name raises
// papa::unregistered_creator.
#ifndef NAS_PROXY_HTTPREQUESTASYNCFACTORY_H_
#define NAS_PROXY_HTTPREQUESTASYNCFACTORY_H_

#include <memory>
#include <string>

#include "nas/proxy/HTTPRequestAsync.h"
#include "core/registry/factory.h"

class CommClient;
class EvHTPRequest;
class LanDevice;

class HTTPRequestAsyncFactory {
 public:
  using Registry =
      papa::factory<HTTPRequestAsync, std::string, 3, std::shared_ptr<CommClient>,
                    std::shared_ptr<LanDevice>, std::shared_ptr<EvHTPRequest>>;

  virtual std::shared_ptr<HTTPRequestAsync> create(std::shared_ptr<CommClient> client,
                                                   std::shared_ptr<LanDevice> device,
                                                   std::shared_ptr<EvHTPRequest> request);
  virtual ~HTTPRequestAsyncFactory();
};

#endif  // NAS_PROXY_HTTPREQUESTASYNCFACTORY_H_
