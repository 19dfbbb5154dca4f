// The query table: every query alive under its local request, so that a
// stopping client can end every exchange in flight. The forwarding holds
// its query and hands it the reply steps directly; the table only names it.
#include <exception>
#include <utility>
#include <vector>

#include "nas/localapi/LocalApiHandler.h"
#include "nas/localapi/Query.h"

namespace {

template <class Table>
void dropGone(Table& table) {
  for (auto entry = table.begin(); entry != table.end();) {
    entry = entry->second.expired() ? table.erase(entry) : std::next(entry);
  }
}

}  // namespace

void LocalApiHandler::registerQuery(const RequestPtr& request, std::shared_ptr<Query> query) {
  std::lock_guard<std::mutex> lock(queriesMutex_);
  dropGone(queries_);
  queries_[request] = query;
}

void LocalApiHandler::unregisterQuery(const RequestPtr& request) {
  std::lock_guard<std::mutex> lock(queriesMutex_);
  queries_.erase(request);
}

std::size_t LocalApiHandler::queryCount() {
  std::lock_guard<std::mutex> lock(queriesMutex_);
  dropGone(queries_);
  return queries_.size();
}

void LocalApiHandler::abandonQueries() {
  std::vector<std::shared_ptr<Query>> all;
  {
    std::lock_guard<std::mutex> lock(queriesMutex_);
    for (const auto& entry : queries_) {
      if (std::shared_ptr<Query> query = entry.second.lock()) all.push_back(std::move(query));
    }
    queries_.clear();
  }
  for (const std::shared_ptr<Query>& query : all) {
    try {
      query->cancel();  // the forwarding aborts its sink, this query, and lets it go
    } catch (const std::exception&) {
    }
  }
}
