/*
 * Builds the cache store and the request handler that works on it, then passes every call straight
 * to that handler.
 */
#include "nas/localapi/Cache.h"

#include <utility>

#include "nas/cache/CacheStore.h"

// The lambda calls shared_from_this() only when the handler runs it, since no shared owner exists
// during construction; a shared_ptr must therefore own the Cache.
Cache::Cache(std::string cacheFolder, std::shared_ptr<FSInterface> fs, std::shared_ptr<DBInterface> db,
             std::shared_ptr<HTTPRequestAsyncFactory> requestFactory, std::shared_ptr<TaskExecutor> taskExecutor,
             Clock clock)
    : store_(std::make_shared<CacheStore>(std::move(cacheFolder), std::move(fs), std::move(db))),
      api_(new LocalApiHandler(*store_, std::move(requestFactory), std::move(taskExecutor),
                               [this] { return std::shared_ptr<void>(shared_from_this()); }, std::move(clock))) {}

Cache::~Cache() = default;

bool Cache::handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                          std::shared_ptr<EvHTPRequest> request) {
  return api_->handleRequest(std::move(client), std::move(device), std::move(request));
}

std::size_t Cache::queryCount() { return api_->queryCount(); }

// Exchanges in flight hold the communication client, so a stopping client must end them to be
// released.
void Cache::abandonQueries() { api_->abandonQueries(); }
