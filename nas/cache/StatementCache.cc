/*
 * Looks statements up by their exact SQL text; db is not part of the key, so one cache serves one
 * connection.
 */
#include "nas/cache/StatementCache.h"

#include "nas/cache/StatementHelper.h"

StatementCache::StatementCache(std::shared_ptr<SQLiteInterface> sqlite) : sqlite_(std::move(sqlite)) {}

StatementCache::~StatementCache() { clear(); }

sqlite3_stmt* StatementCache::get(sqlite3* db, const std::string& text) {
  auto found = statements_.find(text);
  if (found != statements_.end()) return found->second;
  // Throws before the emplace, so a failed text is not kept.
  sqlite3_stmt* stmt = StatementHelper::prepareNew(*sqlite_, db, text);
  statements_.emplace(text, stmt);
  return stmt;
}

void StatementCache::clear() {
  for (auto& entry : statements_) sqlite_->finalize(entry.second);
  statements_.clear();
}
