#include "request_log.h"

#include <json/json.h>

namespace testbed {

namespace {

Json::Value pairs(const NameValues& values) {
  Json::Value out(Json::arrayValue);
  for (const auto& v : values) {
    Json::Value pair(Json::arrayValue);
    pair.append(v.first);
    pair.append(v.second);
    out.append(pair);
  }
  return out;
}

}  // namespace

uint64_t RequestLog::add(const LoggedRequest& request) {
  entries_.push_back(request);
  return first_ + entries_.size() - 1;
}

LoggedRequest* RequestLog::find(uint64_t number) {
  if (number < first_ || number - first_ >= entries_.size()) return nullptr;
  return &entries_[number - first_];
}

void RequestLog::clear() {
  first_ += entries_.size();
  entries_.clear();
}

std::string RequestLog::text() const {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Bodies are bytes: keep them as they are rather than fail on non-UTF-8.
  builder["emitUTF8"] = true;
  std::string out;
  for (const LoggedRequest& r : entries_) {
    Json::Value v;
    v["listener"] = r.listener;
    v["tls"] = r.tls;
    v["connection"] = Json::UInt64(r.connection);
    v["method"] = r.method;
    v["target"] = r.target;
    v["headers"] = pairs(r.headers);
    v["cookies"] = pairs(r.cookies);
    v["bodyBytes"] = Json::UInt64(r.bodyBytes);
    v["body"] = r.body;
    v["status"] = r.status;
    v["route"] = r.route;
    out += Json::writeString(builder, v) + "\n";
  }
  return out;
}

}  // namespace testbed
