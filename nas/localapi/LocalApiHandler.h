// LocalApiHandler: the request side of the cache, what the local servers
// hand each request to. It dispatches by method and "action", answers
// reads from the store when it may, forwards everything else to the device
// through a Query that stores or acts on what passes, and keeps the table
// of the queries in flight.
//
// Invariants: every exchange with a device runs through a Query, which its
// forwarding holds as its reply sink until the reply's end, an abort or a
// cancel; the query table names every query alive under its request (it
// keeps none alive), so a stopping client can end them all. A file or
// listing confirmed by the device within kFreshSeconds is answered
// from the store; an older one costs one "props" request first. Miniatures
// are never checked. A write's bytes enter the store only once the device
// acknowledged them; from its sending until a "props" answer asked after
// the bytes of every write sent were stored, the entry is unconfirmed and
// never served. The handler lives inside its owner (Cache), whose
// keep-alive holds it and the store for as long as a query or a posted
// task needs it. Its clock is the one seam for time: freshness and the
// read and check stamps of entries all read it.
//
// Threads: event-loop thread only, except queryCount (any thread).
#ifndef NAS_LOCALAPI_LOCALAPIHANDLER_H_
#define NAS_LOCALAPI_LOCALAPIHANDLER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "nas/cache/DBInterface.h"
#include "nas/proxy/LocalRequestHandler.h"

class CacheStore;
class CommClient;
class EvHTPRequest;
class HTTPRequestAsyncFactory;
class LanDevice;
class Query;
class TaskExecutor;
enum class RequestRange;
struct StatResult;

class LocalApiHandler : public LocalRequestHandler {
 public:
  using Row = DBInterface::CacheRow;
  using RowPtr = DBInterface::RowPtr;
  using Piece = DBInterface::CacheContentRow;
  using PiecePtr = DBInterface::PiecePtr;
  using StatCallback = std::function<void(const StatResult&)>;
  // What holds the handler's owner alive; called only after construction.
  using KeepAlive = std::function<std::shared_ptr<void>()>;
  // Seconds since the epoch; empty means the system's clock.
  using Clock = std::function<int64_t()>;

  // How long a device's confirmation of an entry stands.
  static constexpr int64_t kFreshSeconds = 60;
  // The timestamp of an unconfirmed entry: no device's "mt" equals it, so
  // a "props" check removes the entry (also when a later run reads it).
  static constexpr int64_t kUnconfirmed = -1;
  // An answer from the cache reads its part files this much at a time.
  static constexpr int64_t kAnswerChunk = 256 << 10;
  // ... or hands them to the kernel this much at a time.
  static constexpr int64_t kFileChunk = 4 << 20;
  // Answers up to this long are read into the connection's output, so the
  // head and the body leave in one write; longer ones go to the kernel.
  static constexpr int64_t kCopiedAnswer = 256 << 10;

  LocalApiHandler(CacheStore& store, std::shared_ptr<HTTPRequestAsyncFactory> requestFactory,
                  std::shared_ptr<TaskExecutor> taskExecutor, KeepAlive keepAlive, Clock clock = nullptr);
  ~LocalApiHandler() override;
  LocalApiHandler(const LocalApiHandler&) = delete;
  LocalApiHandler& operator=(const LocalApiHandler&) = delete;

  bool handleRequest(std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                     std::shared_ptr<EvHTPRequest> request) override;

  // The store the handler answers from.
  CacheStore& store() { return store_; }
  // The handler's clock, in seconds.
  int64_t now() const;
  // Confirmed within kFreshSeconds, by a clock that did not go back, and
  // not unconfirmed by a write since.
  bool isFresh(const Row& row) const;
  // This handler, holding its owner alive.
  std::shared_ptr<LocalApiHandler> shared();

  // The query table.
  void registerQuery(const std::shared_ptr<EvHTPRequest>& request, std::shared_ptr<Query> query);
  void unregisterQuery(const std::shared_ptr<EvHTPRequest>& request);
  // The exchanges in flight; any thread.
  std::size_t queryCount();
  // Ends every exchange in flight as if its local client had gone (their
  // forwardings stop, internal queries report failure) and empties the
  // table, so nothing the queries hold outlives a stopping client.
  void abandonQueries();

  // Asks the device for row's "props": the same "mt" (and with checkSize
  // the same size) confirms the entry, anything else removes it. An entry
  // moved or removed meanwhile is left alone.
  void revalidate(const std::shared_ptr<Query>& query, RowPtr row);
  void revalidateEntry(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                       RowPtr row, bool checkSize);
  // The handler's own "props" request for an entry path; the callback runs
  // once, at once when nothing could be sent.
  void statOnDevice(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                    const std::string& path, StatCallback callback);
  // The handler's own read of [offset, offset + length) of row's entry, for
  // the local request it goes to; callback (ok) once the stretch arrived
  // whole and exact, or failed.
  void readRangeFromDevice(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                           RowPtr row, int64_t offset, int64_t length, bool streaming,
                           std::function<void(bool)> callback, std::shared_ptr<EvHTPRequest> local);

  // A write to path goes to the device: its entry is unconfirmed from now.
  void writeSent(int landeviceId, const std::string& path);
  // The device's final answer to that write: done, the bytes are stored at
  // offset (the entry made with type when there is none) and the entry is
  // checked once they are in place; failed, the entry goes.
  void writeAnswered(const std::shared_ptr<CommClient>& client, const std::shared_ptr<LanDevice>& device,
                     const std::string& path, int64_t offset, const std::vector<char>& bytes,
                     const std::string& type, bool done);

 private:
  struct SendFilePartsContext;
  using ClientPtr = std::shared_ptr<CommClient>;
  using DevicePtr = std::shared_ptr<LanDevice>;
  using RequestPtr = std::shared_ptr<EvHTPRequest>;
  using ContextPtr = std::shared_ptr<SendFilePartsContext>;

  // Dispatch (LocalApiHandler.cc).
  bool dispatch(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  // Reading (LocalApiRead.cc).
  bool handleRead(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  void onReadStat(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request, RowPtr row,
                  const StatResult& result);
  bool handleThumbnail(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool forwardRequest(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool readFromDevice(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool thumbnailFromDevice(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  // Registers the query and sends its forwarding, which holds the query as
  // its sink; false (unregistered) when nothing could be sent.
  bool startQuery(const RequestPtr& request, const std::shared_ptr<Query>& query);
  // Leaves a file with a write in flight alone: the answer may predate it.
  void applyRevalidation(RowPtr row, const StatResult& result, bool checkSize);
  // Answering from the store (LocalApiAnswer.cc).
  void sendFileFromCache(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request, RowPtr row);
  // known: the pieces read with the row for the range answerPick chose
  // (null: read them now).
  void answerFromCache(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request, RowPtr row,
                       bool thumbnail, const std::vector<PiecePtr>* known);
  // The stretch a read of an entry of size bytes answers: the range asked
  // for, the whole entry when none; kUnsatisfiable for a 416.
  static RequestRange answerRange(EvHTPRequest& request, int64_t size, int64_t* offset, int64_t* length);
  // Picks that stretch from a row, so the lookup reads its pieces with it.
  static DBInterface::RangePick answerPick(const RequestPtr& request);
  // False, with nothing sent, when no piece overlaps the range (or, with
  // wholeOnly, when the pieces leave a stretch missing).
  bool sendRangeFromCache(const RequestPtr& request, RowPtr row, int64_t offset, int64_t length,
                          const ClientPtr& client, const DevicePtr& device, bool wholeOnly,
                          const std::vector<PiecePtr>* known);
  void sendNextPart(const ContextPtr& context);
  void continueLater(const ContextPtr& context);
  bool sendPartBytes(SendFilePartsContext& context, const Piece& piece);
  void onMissingRangeFetched(const ContextPtr& context, bool ok);
  // Writes and folder operations (LocalApiChange.cc).
  bool handleWrite(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool handleMkDir(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool handleRemove(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool handleRename(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  bool handleCreate(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request);
  void onWriteStored(const ClientPtr& client, const DevicePtr& device, const std::string& path, bool stored);
  // Stamps the entry with the device's "mt" once no write to it is in flight.
  void confirmWrites(const ClientPtr& client, const DevicePtr& device, const std::string& path);
  bool writesInFlight(int landeviceId, const std::string& path) const;

  CacheStore& store_;
  std::shared_ptr<HTTPRequestAsyncFactory> requestFactory_;
  std::shared_ptr<TaskExecutor> taskExecutor_;
  KeepAlive keepAlive_;
  Clock clock_;
  std::mutex queriesMutex_;
  std::map<std::weak_ptr<EvHTPRequest>, std::weak_ptr<Query>, std::owner_less<std::weak_ptr<EvHTPRequest>>>
      queries_;
  // Writes sent and not yet stored (or failed), by device and path.
  std::map<std::pair<int, std::string>, int> writesInFlight_;
};

#endif  // NAS_LOCALAPI_LOCALAPIHANDLER_H_
