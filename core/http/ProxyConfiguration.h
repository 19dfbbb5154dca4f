// ProxyConfiguration: the process-wide proxy setting, asked for every
// regular socket connection. It has no settable state: the answer is
// always "direct", so connections go straight to the request's host.
#ifndef CORE_HTTP_PROXYCONFIGURATION_H_
#define CORE_HTTP_PROXYCONFIGURATION_H_

#include <memory>

#include "core/http/HTTPProxyDef.h"

class HTTPRequest;

class ProxyConfiguration {
 public:
  // Made on first use, kept until the process ends.
  static std::shared_ptr<ProxyConfiguration> getInstance();

  HTTPProxyDef getProxy(const HTTPRequest& request) const;

 private:
  ProxyConfiguration() = default;
};

#endif  // CORE_HTTP_PROXYCONFIGURATION_H_
