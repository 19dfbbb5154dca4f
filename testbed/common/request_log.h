// The request log of a gateway, the relay or a device, read by the test
// fixture as one JSON object per line. An entry is added when the request's
// head has been read and completed in place (body, status) as the exchange
// goes on; entries stay in arrival order until cleared.
#ifndef TESTBED_COMMON_REQUEST_LOG_H_
#define TESTBED_COMMON_REQUEST_LOG_H_

#include <cstdint>
#include <deque>
#include <string>

#include "wire_text.h"

namespace testbed {

struct LoggedRequest {
  std::string listener;
  bool tls = false;
  uint64_t connection = 0;
  std::string method;
  std::string target;
  NameValues headers;
  NameValues cookies;
  uint64_t bodyBytes = 0;
  std::string body;  // the first kBodyKept bytes
  int status = 0;
  std::string route;
  // CLOCK_MONOTONIC milliseconds (a test's steady_clock): when add() took the
  // entry, and when the program says its answer was written whole (0: not).
  int64_t atMs = 0;
  int64_t doneMs = 0;
};

class RequestLog {
 public:
  static constexpr size_t kBodyKept = 64 * 1024;

  static int64_t nowMs();
  // Adds an entry stamped with nowMs() and returns its number, for later completion.
  uint64_t add(const LoggedRequest& request);
  // The entry of that number; nullptr when it was cleared since.
  LoggedRequest* find(uint64_t number);
  void clear();
  // One JSON object per line.
  std::string text() const;

 private:
  std::deque<LoggedRequest> entries_;
  uint64_t first_ = 0;  // number of entries_.front()
};

}  // namespace testbed

#endif  // TESTBED_COMMON_REQUEST_LOG_H_
