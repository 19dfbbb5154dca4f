// The queries of the actions that change the device: a write, and the
// folder operations mkdir, unlink/rmdir and rename. Each passes the device's
// reply on unchanged and, at its final step, brings the cache in line with
// what the device did.
//
// An operation counts as done only with a status of 200 or 204 and, when
// the JSON body carries "hc", an "hc" of 2xx (devices refuse with 200 and
// "hc" 409). Once it is done the device is authoritative: entries it
// removed or replaced leave the cache, with every entry below a removed or
// moved folder (compared as "folder/", never as a pattern).
//
// Threads: event-loop thread only.
#ifndef NAS_LOCALAPI_CHANGEQUERIES_H_
#define NAS_LOCALAPI_CHANGEQUERIES_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "nas/localapi/BoundedBody.h"
#include "nas/localapi/Query.h"

class LocalApiHandler;

// Passes every step on; keeps a bounded copy of the body to read "hc".
class OutcomeQuery : public Query {
 public:
  static constexpr std::size_t kMaxBody = 64 << 10;

  OutcomeQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
               std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device);

  void replyHead(unsigned status, const Headers& headers, bool whole) override;
  void replyPiece(const void* data, std::size_t length) override;
  void replyEnd() override;
  void replyAbort() override;

 protected:
  // Once, before the final step goes on; done as described above.
  virtual void apply(bool done) = 0;

  std::shared_ptr<LocalApiHandler> api_;
  std::string path_;

 private:
  bool done() const;
  void settle(bool done);

  unsigned status_ = 0;
  bool settled_ = false;
  BoundedBody body_{kMaxBody};
};

// Holds the written bytes until the device's answer: only acknowledged
// bytes enter the cache (LocalApiHandler::writeAnswered).
class WriteQuery : public OutcomeQuery {
 public:
  WriteQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
             std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device, int64_t offset,
             std::vector<char> bytes, std::string type);

  // Once per write, also for one that was never sent (done false). Done:
  // the bytes are stored and the entry checked, its miniature dropped.
  // Failed: the entry goes, the bytes stored for it with it.
  void answer(bool done);

 protected:
  void apply(bool done) override { answer(done); }

 private:
  int64_t offset_;
  std::vector<char> bytes_;
  std::string type_;
  bool answered_ = false;
};

class MkDirQuery : public OutcomeQuery {
 public:
  using OutcomeQuery::OutcomeQuery;

 protected:
  void apply(bool done) override;
};

class RemoveQuery : public OutcomeQuery {
 public:
  using OutcomeQuery::OutcomeQuery;

 protected:
  void apply(bool done) override;
};

class RenameQuery : public OutcomeQuery {
 public:
  // Raises CacheError "argument 'to' is empty in rename query" without "to".
  // With the device's disks unknown the target stays unknown: on success
  // the source's entries, every path the target may be (on each folder
  // above the source taken as the disk) and every listing of the device
  // are dropped.
  RenameQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
              std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device);

  const std::string& targetPath() const { return targetPath_; }
  // Before the rename goes, so that a run ending before the answer trusts
  // nothing the device may have changed: the source is to be checked
  // again and, with "replace" 1, the target's entries go.
  void prepare();

 protected:
  void apply(bool done) override;

 private:
  void moveSource();
  void dropPossibleTargets();

  std::string to_;          // normalized "to"
  std::string targetPath_;  // empty: the disks are unknown
};

#endif  // NAS_LOCALAPI_CHANGEQUERIES_H_
