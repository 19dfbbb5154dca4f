// The query table and the receivers through which the forwarding code
// hands a device's reply to the cache: each step goes to the query
// registered for its request. No exception leaves a receiver: a step that
// raises aborts its exchange instead.
#include <exception>
#include <utility>
#include <vector>

#include "cache/Cache.h"
#include "cache/Query.h"
#include "proxy/EvHTPRequest.h"

// The caller gets shared ownership, so the query outlives its removal from the table while a step
// is still running.
std::shared_ptr<Query> Cache::findQuery(const RequestPtr& request) {
  std::lock_guard<std::mutex> lock(queriesMutex_);
  auto found = queries_.find(request);
  return found == queries_.end() ? nullptr : found->second;
}

void Cache::registerQuery(const RequestPtr& request, std::shared_ptr<Query> query) {
  std::lock_guard<std::mutex> lock(queriesMutex_);
  queries_[request] = std::move(query);
}

void Cache::unregisterQuery(const RequestPtr& request) {
  // Declared before the lock, hence destroyed after it: a query whose destructor came back to the
  // table would otherwise deadlock on the mutex.
  std::shared_ptr<Query> leaving;  // released outside the lock
  std::lock_guard<std::mutex> lock(queriesMutex_);
  auto found = queries_.find(request);
  if (found == queries_.end()) return;
  leaving = std::move(found->second);
  queries_.erase(found);
}

std::size_t Cache::queryCount() {
  std::lock_guard<std::mutex> lock(queriesMutex_);
  return queries_.size();
}

// Works on a copy, because cancel() can lead back into unregisterQuery(), which takes the same
// non-recursive mutex and would invalidate an iterator into the table.
void Cache::abandonQueries() {
  std::vector<std::pair<std::weak_ptr<EvHTPRequest>, std::shared_ptr<Query>>> all;
  {
    std::lock_guard<std::mutex> lock(queriesMutex_);
    all.assign(queries_.begin(), queries_.end());
  }
  for (auto& entry : all) {
    try {
      entry.second->cancel();  // the forwarding's abort unregisters it
    } catch (const std::exception&) {
    }
    // Covers a cancel() that threw or did not unregister; a request already taken out is simply
    // not found.
    RequestPtr request = entry.first.lock();
    if (request) unregisterQuery(request);
  }
  std::lock_guard<std::mutex> lock(queriesMutex_);
  // Entries whose request is gone cannot be looked up any more and leave here. The copy still
  // holds its queries, so those are released only after the lock.
  queries_.clear();
}

// Runs one step outside the lock. A step that ends the exchange, or one that raises, takes the
// query out of the table afterwards, so it stays findable while the step runs.
void Cache::relay(const RequestPtr& request, const std::function<void(Query&)>& step, bool last) {
  if (!request) return;
  std::shared_ptr<Query> query = findQuery(request);
  if (!query) query = std::make_shared<Query>(request, nullptr, nullptr);  // the request takes it itself
  try {
    step(*query);
  } catch (const std::exception&) {
    last = true;
    try {
      // The query's own abort comes first so that it can settle its outcome, as OutcomeQuery does;
      // the request is aborted directly only if that raises too.
      query->abortReply();
    } catch (const std::exception&) {
      request->abortReply();
    }
  }
  if (last) unregisterQuery(request);
}

void Cache::onReplyHeader(const RequestPtr& request, const std::string& name, const std::string& value) {
  relay(request, [&](Query& query) { query.addReplyHeader(name, value); }, false);
}

void Cache::onReplyBody(const RequestPtr& request, const void* data, std::size_t length) {
  relay(request, [&](Query& query) { query.appendReplyBody(data, length); }, false);
}

void Cache::onReply(const RequestPtr& request, unsigned status) {
  relay(request, [&](Query& query) { query.sendReply(status); }, true);
}

// Unlike onReply(), this keeps the query registered: data steps follow, and the end or an abort
// removes it.
void Cache::onStreamedReplyStart(const RequestPtr& request, unsigned status) {
  relay(request, [&](Query& query) { query.startStreamedReply(status); }, false);
}

void Cache::onReplyData(const RequestPtr& request, const void* data, std::size_t length) {
  relay(request, [&](Query& query) { query.sendReplyData(data, length); }, false);
}

void Cache::onStreamedReplyEnd(const RequestPtr& request) {
  relay(request, [](Query& query) { query.endStreamedReply(); }, true);
}

void Cache::onReplyAborted(const RequestPtr& request) {
  relay(request, [](Query& query) { query.abortReply(); }, true);
}
