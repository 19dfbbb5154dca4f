// Cache: the storage client's cache as the local servers and the client see
// it, the store (CacheStore: entries, part files, the writer) together with
// the request side that answers from it (LocalApiHandler). It owns both and
// hands the servers' requests to the handler; everything else is reached
// through store() or api().
//
// Invariants: the store outlives the handler; a query or a task the handler
// posted holds this object alive, and with it both. Made with
// std::make_shared only.
//
// Threads: handleRequest, abandonQueries and the handler on the event-loop
// thread; queryCount on any; the store as CacheStore.h says.
#ifndef NAS_LOCALAPI_CACHE_H_
#define NAS_LOCALAPI_CACHE_H_

#include <cstddef>
#include <memory>
#include <string>

#include "nas/cache/DBInterface.h"
#include "nas/cache/FSInterface.h"
#include "nas/localapi/LocalApiHandler.h"
#include "nas/proxy/LocalRequestHandler.h"

class CacheStore;
class CommClient;
class EvHTPRequest;
class HTTPRequestAsyncFactory;
class LanDevice;
class TaskExecutor;

class Cache : public LocalRequestHandler, public std::enable_shared_from_this<Cache> {
 public:
  using Clock = LocalApiHandler::Clock;

  // The store over the folder and the back ends (see CacheStore), and the
  // request side sending through requestFactory, posting on taskExecutor
  // and reading the time from clock (empty: the system's clock).
  Cache(std::string cacheFolder, std::shared_ptr<FSInterface> fs, std::shared_ptr<DBInterface> db,
        std::shared_ptr<HTTPRequestAsyncFactory> requestFactory, std::shared_ptr<TaskExecutor> taskExecutor,
        Clock clock = nullptr);
  ~Cache() override;
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Takes one accepted local request on the event-loop thread: true when
  // the local API took charge of it (an answer was or will be sent), false
  // when the server must answer 500. No exception leaves it.
  bool handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                     std::shared_ptr<EvHTPRequest> request) override;
  // The exchanges in flight; any thread.
  std::size_t queryCount();
  // Ends every exchange in flight as if its local client had gone and
  // empties the table (LocalApiHandler::abandonQueries).
  void abandonQueries();

  CacheStore& store() { return *store_; }
  LocalApiHandler& api() { return *api_; }

 private:
  std::shared_ptr<CacheStore> store_;
  // Declared after the store: it goes first.
  std::unique_ptr<LocalApiHandler> api_;
};

#endif  // NAS_LOCALAPI_CACHE_H_
