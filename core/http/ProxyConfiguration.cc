/*
 * Answers each proxy question with a default-made HTTPProxyDef, ignoring the request, from one
 * shared instance.
 */
#include "core/http/ProxyConfiguration.h"

std::shared_ptr<ProxyConfiguration> ProxyConfiguration::getInstance() {
  static const std::shared_ptr<ProxyConfiguration> instance(new ProxyConfiguration());
  return instance;
}

HTTPProxyDef ProxyConfiguration::getProxy(const HTTPRequest&) const { return HTTPProxyDef(); }
