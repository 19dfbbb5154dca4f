/*
 * Sorts each host onto one of two paths: dotted addresses and names that cannot resolve are
 * answered without a lookup, and the rest go to a detached thread that blocks in getaddrinfo. Both
 * end in deliver, which hands the result to the runtime object's execute. The worker holds a
 * shared pointer to that object, so it stays alive until the lookup has returned.
 */
#include "core/net/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <system_error>
#include <thread>
#include <utility>

#include "core/runtime/GlobalEnv.h"

void HostResolver::resolveIPv4(const std::shared_ptr<GlobalEnv>& env, const std::string& host,
                               Done done) {
  in_addr address{};
  if (parseIPv4(host, &address)) {
    deliver(env, std::move(done), true, address);
    return;
  }
  // getaddrinfo reads up to the first NUL, so a name with one inside would be looked up as its
  // shorter front part.
  if (host.empty() || host.find('\0') != std::string::npos || isReservedInvalidName(host)) {
    deliver(env, std::move(done), false, address);
    return;
  }
  try {
    // done is copied into the thread's function, not moved: if the constructor throws, the handler
    // below still has one to deliver.
    std::thread([env, host, done] {
      in_addr found{};
      bool ok = lookUp(host, &found);
      deliver(env, done, ok, found);
    }).detach();
  } catch (const std::system_error&) {
    deliver(env, std::move(done), false, address);  // no thread to be had
  }
}

void HostResolver::deliver(const std::shared_ptr<GlobalEnv>& env, Done done, bool ok,
                           in_addr address) {
  // execute runs the task on its caller once the loop has stopped; the
  // check tells that case apart.
  env->execute([env, done, ok, address] {
    if (!env->isLoopThread()) {
      done(Outcome::kAbandoned, address);
      return;
    }
    done(ok ? Outcome::kResolved : Outcome::kFailed, address);
  });
}

bool HostResolver::lookUp(const std::string& host, in_addr* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return false;
  bool ok = false;
  for (addrinfo* it = result; it != nullptr && !ok; it = it->ai_next) {
    if (it->ai_family == AF_INET && it->ai_addr != nullptr) {
      *address = reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr;
      ok = true;
    }
  }
  freeaddrinfo(result);
  return ok;
}

bool HostResolver::isReservedInvalidName(const std::string& host) {
  std::string name;
  for (char c : host) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty() && name.back() == '.') name.pop_back();
  static const std::string kSuffix = ".invalid";
  // The name must be longer than the suffix, so a bare ".invalid" does not match; for "x.invalid"
  // (9 characters) the compare starts at 9 - 8 = 1.
  return name == "invalid" ||
         (name.size() > kSuffix.size() &&
          name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

bool HostResolver::parseIPv4(const std::string& host, in_addr* address) {
  return inet_pton(AF_INET, host.c_str(), address) == 1;
}
