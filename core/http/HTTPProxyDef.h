// HTTPProxyDef: one proxy setting. Default-constructed it means "direct"
// (no proxy), which is the only setting the system ever uses.
#ifndef CORE_HTTP_HTTPPROXYDEF_H_
#define CORE_HTTP_HTTPPROXYDEF_H_

#include <string>

struct HTTPProxyDef {
  bool direct = true;
  std::string host;
  std::string port;
  std::string user;
  std::string password;
};

#endif  // CORE_HTTP_HTTPPROXYDEF_H_
