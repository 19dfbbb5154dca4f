/*
 * Gathers the device's props answer and turns it into one StatResult. Nothing goes on to the
 * request: the head leaves its status, the pieces fill a bounded buffer, and the end reads both.
 * End and abort share report(), which gives the callback away on first use.
 */
#include "nas/localapi/StatQuery.h"

#include <json/json.h>

#include <utility>

#include "core/config/JsonRead.h"

namespace {

bool readInteger(const Json::Value& value, int64_t* out) {
  if (!value.isIntegral() || !value.isInt64()) return false;
  *out = value.asInt64();
  return true;
}

}  // namespace

InternalStatQuery::InternalStatQuery(std::shared_ptr<EvHTPRequest> request,
                                            std::shared_ptr<CommClient> client,
                                            std::shared_ptr<LanDevice> device, StatCallback callback)
    : Query(std::move(request), std::move(client), std::move(device)), callback_(std::move(callback)) {}

void InternalStatQuery::replyHead(unsigned status, const Headers&, bool) { status_ = status; }

void InternalStatQuery::replyPiece(const void* data, std::size_t length) { body_.append(data, length); }

void InternalStatQuery::replyAbort() { report(StatResult{StatResult::kFailed, 0, 0}); }

void InternalStatQuery::replyEnd() {
  // The numbers count only with kOk: "s" may already be filled in when "mt" turns out unreadable.
  StatResult result{StatResult::kFailed, 0, 0};
  if (status_ == 404) result.outcome = StatResult::kMissing;
  if (status_ == 200 && !body_.overflowed()) {
    Json::Value root;
    if (jsonread::parse(body_.text(), &root) && root.isObject() &&
        readInteger(root["s"], &result.size) && readInteger(root["mt"], &result.mt)) {
      result.outcome = StatResult::kOk;
    }
  }
  body_.clear();
  report(result);
}

void InternalStatQuery::report(const StatResult& result) {
  // Emptied before the call, so a step arriving while the callback runs cannot report twice.
  StatCallback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(result);
}
