/*
 * Watches the device's answer to a changing request as it passes to the local client and corrects
 * the cache from it. The status and a bounded copy of the body are kept on the way; the end or an
 * abort turns them into one verdict, which settle hands to apply before that last step goes on.
 * The subclasses differ in what they do with the verdict: a write hands over its held bytes, the
 * folder operations drop or move entries and listings. A rename also needs prepare called before
 * it is sent.
 */
#include "nas/localapi/ChangeQueries.h"

#include <json/json.h>

#include <utility>

#include "nas/cache/CacheError.h"
#include "nas/cache/CacheStore.h"
#include "core/config/JsonRead.h"
#include "core/config/LanDevice.h"
#include "nas/localapi/LocalApiHandler.h"
#include "nas/localapi/RequestPath.h"
#include "nas/proxy/EvHTPRequest.h"

OutcomeQuery::OutcomeQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                                  std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device)
    : Query(std::move(request), std::move(client), std::move(device)), api_(std::move(api)) {
  // The arguments were moved into the base, so only its members may be read from here on. The
  // exception ends in LocalApiHandler::handleRequest, which returns false.
  if (!request_ || !request_->hasRequest()) throw CacheError("invalid request");
  const char* path = request_->getPath();
  path_ = normalizePath(path != nullptr ? path : "");
}

void OutcomeQuery::replyHead(unsigned status, const Headers& headers, bool whole) {
  status_ = status;
  Query::replyHead(status, headers, whole);
}

void OutcomeQuery::replyPiece(const void* data, std::size_t length) {
  body_.append(data, length);
  Query::replyPiece(data, length);
}

void OutcomeQuery::replyEnd() {
  settle(done());
  Query::replyEnd();
}

// Fails even after a 200 head: the body may have been cut before its "hc".
void OutcomeQuery::replyAbort() {
  settle(false);
  Query::replyAbort();
}

// An overflowed body fails because its "hc" cannot be read, while an empty body, one that is not a
// JSON object or one without "hc" leaves the decision to the status. Without a head status_ is
// still 0, which fails too.
bool OutcomeQuery::done() const {
  if (status_ != 200 && status_ != 204) return false;
  if (body_.overflowed()) return false;
  Json::Value root;
  if (body_.text().empty() || !jsonread::parse(body_.text(), &root) || !root.isObject() || !root.isMember("hc")) {
    return true;
  }
  const Json::Value& hc = root["hc"];
  // isInt guards asInt against values out of range. Status 200 with "hc" 409 fails, and so does
  // "hc" given as a string.
  return hc.isIntegral() && hc.isInt() && hc.asInt() >= 200 && hc.asInt() <= 299;
}

void OutcomeQuery::settle(bool done) {
  if (settled_) return;
  // Set before apply runs, so a further final step cannot apply the outcome twice.
  settled_ = true;
  body_.clear();
  apply(done);
}

WriteQuery::WriteQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                              std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                              int64_t offset, std::vector<char> bytes, std::string type)
    : OutcomeQuery(std::move(api), std::move(request), std::move(client), std::move(device)),
      offset_(offset),
      bytes_(std::move(bytes)),
      type_(std::move(type)) {}

// Reached from apply and, when sending fails, from handleWrite; the flag lets only the first call
// count, so the write leaves the in-flight table once.
void WriteQuery::answer(bool done) {
  if (answered_) return;
  answered_ = true;
  api_->writeAnswered(client_, device_, path_, offset_, bytes_, type_, done);
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<char>().swap(bytes_);
  if (!done) return;
  CacheStore& store = api_->store();
  if (DBInterface::RowPtr miniature = store.database()->findThumbnail(path_, device_->id)) store.removeFile(miniature);
}

void MkDirQuery::apply(bool done) {
  if (done) api_->store().dropParentListing(path_, static_cast<int>(device_->id));
}

// Serves create as well as unlink and rmdir. The parent's listing goes even on failure, since an
// aborted answer does not tell whether the device acted.
void RemoveQuery::apply(bool done) {
  const int id = static_cast<int>(device_->id);
  if (done) api_->store().removeEntry(path_, id);
  api_->store().dropParentListing(path_, id);
}

RenameQuery::RenameQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                                std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device)
    : OutcomeQuery(std::move(api), std::move(request), std::move(client), std::move(device)) {
  const char* to = request_->getQueryArgument("to");
  if (to == nullptr || *to == '\0') throw CacheError("argument 'to' is empty in rename query");
  to_ = normalizePath(to);
  // "to" lies on the disk of the source: the first segment of its path.
  auto disks = api_->store().disks().find(static_cast<int>(device_->id));
  // "/disk/a/b.txt" gives "disk"; with no second slash the count runs past the end and substr
  // takes the rest.
  const std::string disk = path_.substr(1, path_.find('/', 1) - 1);
  if (disks == api_->store().disks().end() || disks->second.count(disk) == 0) return;
  // With disk "disk" and "to" "/c.txt" the target is "/disk/c.txt".
  targetPath_ = "/" + disk + to_;
}

void RenameQuery::prepare() {
  const int id = static_cast<int>(device_->id);
  DBInterface& db = *api_->store().database();
  if (DBInterface::RowPtr source = db.findFile(path_, id)) {
    // A zero stamp is older than kFreshSeconds allows, so isFresh refuses the entry until the
    // device confirms it again.
    source->stat_timestamp = 0;
    db.updateFileInCache(*source);
  }
  const char* replace = request_->getQueryArgument("replace");
  if (replace == nullptr || std::string(replace) != "1") return;
  if (targetPath_.empty())
    dropPossibleTargets();
  else
    api_->store().removeEntry(targetPath_, id);
}

void RenameQuery::apply(bool done) {
  const int id = static_cast<int>(device_->id);
  // With no known target the entry cannot be moved, so everything the rename may have touched is
  // dropped instead.
  if (done && targetPath_.empty()) {
    api_->store().removeEntry(path_, id);
    dropPossibleTargets();
    api_->store().dropListings(id);
    return;
  }
  if (done) moveSource();
  api_->store().dropParentListing(path_, id);
  if (!targetPath_.empty()) api_->store().dropParentListing(targetPath_, id);
}

// Whatever "replace" said, the device now holds the source's bytes under
// the target; the miniatures of both are the device's to make anew.
void RenameQuery::moveSource() {
  const int id = static_cast<int>(device_->id);
  DBInterface& db = *api_->store().database();
  // Read before the removals below; the target's old entry must be gone before the source's row
  // takes over its path.
  DBInterface::RowPtr source = db.findFile(path_, id);
  api_->store().removeEntry(targetPath_, id);
  if (DBInterface::RowPtr miniature = db.findThumbnail(path_, id)) api_->store().removeFile(miniature);
  api_->store().removeBelow(path_, id);
  // Nothing cached to move, but the target's old entry had to go all the same.
  if (!source) return;
  source->path = targetPath_;
  source->name = lastPathComponent(targetPath_);
  db.updateFileInCache(*source);
}

// The disk is one of the folders above the source; a cached entry on any
// of the paths "to" then names may be the one the device replaced.
void RenameQuery::dropPossibleTargets() {
  const int id = static_cast<int>(device_->id);
  // For "/a/b/c.txt" and "to" "/d.txt" this removes "/a/d.txt" and "/a/b/d.txt".
  for (std::string::size_type slash = path_.find('/', 1); slash != std::string::npos;
       slash = path_.find('/', slash + 1))
    api_->store().removeEntry(path_.substr(0, slash) + to_, id);
}
