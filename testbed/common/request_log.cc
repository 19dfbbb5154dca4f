/*
 * Numbers each logged request by its place in a deque plus a running base, so that a caller can
 * return through find() to fill in fields after add(). clear() moves the base on, so numbers of
 * removed entries are not given out again.
 */
#include "request_log.h"

#include <json/json.h>
#include <time.h>

namespace testbed {

namespace {

// Writes arrays of two strings, not an object, so that a repeated name keeps each of its values.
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

int64_t RequestLog::nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint64_t RequestLog::add(const LoggedRequest& request) {
  entries_.push_back(request);
  entries_.back().atMs = nowMs();
  return first_ + entries_.size() - 1;
}

LoggedRequest* RequestLog::find(uint64_t number) {
  // The first test also keeps the unsigned subtraction from wrapping. After three adds and a
  // clear(), first_ is 3: find(1) gives nullptr and the next add() returns 3.
  if (number < first_ || number - first_ >= entries_.size()) return nullptr;
  return &entries_[number - first_];
}

void RequestLog::clear() {
  first_ += entries_.size();
  entries_.clear();
}

std::string RequestLog::text() const {
  Json::StreamWriterBuilder builder;
  // No indentation keeps an entry on one line; line breaks inside strings come out escaped.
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
    v["atMs"] = Json::Int64(r.atMs);
    v["doneMs"] = Json::Int64(r.doneMs);
    out += Json::writeString(builder, v) + "\n";
  }
  return out;
}

}  // namespace testbed
