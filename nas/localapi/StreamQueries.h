// The queries that store the device's bytes while they pass:
// StreamQueryBase and its kinds. ReadQuery passes a forwarded read
// to the local request and keeps its bytes (meta_type 0); ThumbnailReadQuery
// the same for a miniature (meta_type 1); DisksReadQuery also reads the disk
// names from a whole listing of "/"; InternalReadQuery is the cache's own
// read of one missing stretch, whose bytes go on to the local request it
// serves only when they are exactly that stretch.
//
// Invariants:
// - Only a 200 or a 206 with a usable Content-Range is stored; a whole body
//   is held until its status says which. A 200 starts at position 0.
// - Nothing is stored past the announced range or total; an entry whose
//   size differs from the announced total is made anew.
// - A transfer that breaks off is never revalidated: the entry it made
//   goes. A complete one with an unknown total takes its size from the
//   bytes received, and a new entry is then revalidated.
//
// Threads: event-loop thread only.
#ifndef NAS_LOCALAPI_STREAMQUERIES_H_
#define NAS_LOCALAPI_STREAMQUERIES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nas/cache/DBInterface.h"
#include "nas/localapi/Query.h"

class LocalApiHandler;

class StreamQueryBase : public Query {
 public:
  using RowPtr = DBInterface::RowPtr;

  StreamQueryBase(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                  std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device, int64_t metaType);
  ~StreamQueryBase() override;

  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

 protected:
  void readHeader(const std::string& name, const std::string& value);
  // The end of a whole reply, its body held in body_.
  virtual void endWhole(unsigned status);
  // At the status: whether the bytes are stored, with position and limit set.
  virtual bool setUpRange(unsigned status);
  // Stores bytes at the position (only while storable, never past the limit);
  // the number of bytes taken.
  int64_t storeData(const void* data, int64_t length);
  void finishTransfer();
  void dropTransfer();
  RowPtr entryRow();

  std::shared_ptr<LocalApiHandler> api_;
  int64_t metaType_;
  std::string path_;
  int64_t contentLength_ = -1;
  bool rangeKnown_ = false;
  int64_t first_ = 0;
  int64_t last_ = 0;
  int64_t total_ = 0;
  std::string contentType_;
  bool storable_ = false;
  int64_t position_ = 0;
  int64_t limit_ = 0;
  int64_t totalSize_ = -1;  // -1: the device gave no length
  RowPtr row_;
  bool createdRow_ = false;
  std::string body_;
  bool whole_ = false;
  unsigned status_ = 0;
};

class ReadQuery : public StreamQueryBase {
 public:
  ReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
            std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device);

 protected:
  ReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
            std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device, int64_t metaType);
};

class ThumbnailReadQuery : public ReadQuery {
 public:
  ThumbnailReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                     std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device);
};

class DisksReadQuery : public ReadQuery {
 public:
  DisksReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                 std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device);

 protected:
  // A 200 whose listing cannot be read is answered 500, neither stored nor
  // passed on.
  void endWhole(unsigned status) override;

 private:
  void readDisks(const std::string& body);
};

class InternalReadQuery : public StreamQueryBase {
 public:
  using Callback = std::function<void(bool ok)>;

  // request: the cache's own request, wrapping the local one the bytes go
  // to; row: the entry; [offset, offset + length): the stretch.
  InternalReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                    std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device, RowPtr row,
                    int64_t offset, int64_t length, Callback callback);

  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

 protected:
  bool setUpRange(unsigned status) override;
  void endWhole(unsigned status) override;

 private:
  void pass(const void* data, int64_t length);
  void complete(bool ok);

  int64_t offset_;
  int64_t length_;
  Callback callback_;
};

#endif  // NAS_LOCALAPI_STREAMQUERIES_H_
