// The control listener of a testbed program: the test fixture reads the
// request log and counters and sets knobs through it (never the client).
//   GET  /log           the request log (request_log.h)
//   POST /log/clear
//   POST /knobs         body: a JSON object of knobs; 400 when refused
//   GET  /stats         a JSON object of counters
//   POST /stats/reset
// Plain HTTP on 127.0.0.1, a port the system picks.
#ifndef TESTBED_COMMON_CONTROL_SERVER_H_
#define TESTBED_COMMON_CONTROL_SERVER_H_

#include <event2/event.h>
#include <event2/http.h>
#include <json/value.h>

#include <functional>
#include <string>

#include "request_log.h"

namespace testbed {

class ControlServer {
 public:
  using Knobs = std::function<bool(const Json::Value& knobs, std::string* error)>;
  using Stats = std::function<Json::Value()>;
  using Reset = std::function<void()>;

  ControlServer(event_base* base, RequestLog& log);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  void onKnobs(Knobs knobs) { knobs_ = std::move(knobs); }
  void onStats(Stats stats, Reset reset) {
    stats_ = std::move(stats);
    reset_ = std::move(reset);
  }
  // Listens on 127.0.0.1 at a port the system picks; 0 on failure.
  int listen();

 private:
  static void onRequest(evhttp_request* request, void* self);
  void answer(evhttp_request* request);

  evhttp* http_;
  RequestLog& log_;
  Knobs knobs_;
  Stats stats_;
  Reset reset_;
};

// The knobs handler for a program whose knobs type K reads itself with
// `static bool K::fromJson(const Json::Value&, K*, std::string* error)`:
// apply(k) gets each accepted set.
template <typename K, typename Apply>
ControlServer::Knobs knobsHandler(Apply apply) {
  return [apply](const Json::Value& v, std::string* error) {
    K knobs;
    if (!K::fromJson(v, &knobs, error)) return false;
    apply(knobs);
    return true;
  };
}

// Parses a JSON object text; false (with *error) when it is none.
bool parseJsonObject(const std::string& text, Json::Value* out, std::string* error);
std::string jsonText(const Json::Value& value);

// Writes the text to path whole: aside first, then renamed.
bool writeFileWhole(const std::string& path, const std::string& text);

}  // namespace testbed

#endif  // TESTBED_COMMON_CONTROL_SERVER_H_
