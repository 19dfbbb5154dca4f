#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/renderer/RunToken.h"

namespace platform::renderer {

// What the renderer's server checks of a request before anything else:
// only the page it printed, in a browser on this machine, may drive it.
// A request with more than one Host is 400 (which one a proxy or the
// browser meant is unknown), a foreign Host (DNS rebinding) 421, a POST
// from another origin or a missing or wrong token 403, an announced body
// over the cap 413. The first refusal in that order wins.
struct RequestFacts {
  const char* host = nullptr;    // Host header, null when absent
  int hosts = 0;                 // how many Host headers came
  const char* origin = nullptr;  // Origin header, null when absent
  const char* token = nullptr;   // query parameter t, null when absent
  bool post = false;
  std::optional<std::uint64_t> contentLength;
};

class RequestGuard {
 public:
  RequestGuard(RunToken token, std::uint16_t port) : token_(std::move(token)), port_(port) {}

  // 0 when the request may go on, else the status to answer.
  unsigned refusal(const RequestFacts& facts, std::uint64_t maxBody) const;

  // "127.0.0.1:<port>" or "localhost:<port>", nothing else.
  bool hostAllowed(const char* host) const;
  // A POST's Origin must be the page's own; a POST without one is refused
  // too, as every browser sends it on POST.
  bool originAllowed(const char* origin) const;

 private:
  RunToken token_;
  std::uint16_t port_;
};

}  // namespace platform::renderer
