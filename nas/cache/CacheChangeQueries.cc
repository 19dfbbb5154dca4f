/*
 * Follows a request that changes the device through the device's reply and, once the outcome is
 * known, brings the cache in line with it. The base query notes status and body while handing each
 * step on to Query. The end of the reply or an abort then settles it, and done() reduces what was
 * noted to one yes or no. The derived queries use that answer to decide which entries, miniatures
 * and folder listings are dropped or moved.
 */
#include "cache/CacheChangeQueries.h"

#include <json/json.h>

#include <utility>

#include "cache/CacheError.h"
#include "cache/RequestPath.h"
#include "config/JsonRead.h"
#include "config/LanDevice.h"
#include "proxy/EvHTPRequest.h"

Cache::OutcomeQuery::OutcomeQuery(std::shared_ptr<Cache> cache, std::shared_ptr<EvHTPRequest> request,
                                  std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device)
    : Query(std::move(request), std::move(client), std::move(device)), cache_(std::move(cache)) {
  if (!request_ || !request_->hasRequest()) throw CacheError("invalid request");
  const char* path = request_->getPath();
  path_ = normalizePath(path != nullptr ? path : "");
}

void Cache::OutcomeQuery::keep(const void* data, std::size_t length) {
  if (data == nullptr || length == 0) return;
  // A chunk that would pass the limit is left out whole, and tooLong_ stays set, so done() never
  // judges a truncated body. The client still gets every byte, as the callers hand the data on
  // regardless.
  if (body_.size() + length > kMaxBody) {
    tooLong_ = true;
    return;
  }
  body_.append(static_cast<const char*>(data), length);
}

void Cache::OutcomeQuery::appendReplyBody(const void* data, std::size_t length) {
  keep(data, length);
  Query::appendReplyBody(data, length);
}

void Cache::OutcomeQuery::sendReply(unsigned status) {
  status_ = status;
  // Settling comes before the reply goes on, so a client that asks again on seeing the answer
  // finds the cache already changed.
  settle(done());
  Query::sendReply(status);
}

void Cache::OutcomeQuery::startStreamedReply(unsigned status) {
  // Only the status is noted here; the verdict waits for endStreamedReply(), because the body may
  // still carry an "hc" that overrules it.
  status_ = status;
  Query::startStreamedReply(status);
}

void Cache::OutcomeQuery::sendReplyData(const void* data, std::size_t length) {
  keep(data, length);
  Query::sendReplyData(data, length);
}

void Cache::OutcomeQuery::endStreamedReply() {
  settle(done());
  Query::endStreamedReply();
}

void Cache::OutcomeQuery::abortReply() {
  settle(false);
  Query::abortReply();
}

// The device can report a failure inside a successful reply: status 200 with {"hc":404} is false,
// with {"hc":201} true. An empty body, or one that is no JSON object with "hc", leaves the status
// to decide.
bool Cache::OutcomeQuery::done() const {
  if (status_ != 200 && status_ != 204) return false;
  if (tooLong_) return false;
  Json::Value root;
  if (body_.empty() || !jsonread::parse(body_, &root) || !root.isObject() || !root.isMember("hc")) {
    return true;
  }
  const Json::Value& hc = root["hc"];
  return hc.isIntegral() && hc.isInt() && hc.asInt() >= 200 && hc.asInt() <= 299;
}

void Cache::OutcomeQuery::settle(bool done) {
  if (settled_) return;
  // Set before apply() runs, so an abort arriving during or after it cannot apply a second
  // outcome.
  settled_ = true;
  std::string().swap(body_);
  apply(done);
}

Cache::WriteQuery::WriteQuery(std::shared_ptr<Cache> cache, std::shared_ptr<EvHTPRequest> request,
                              std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                              int64_t offset, std::vector<char> bytes, std::string type)
    : OutcomeQuery(std::move(cache), std::move(request), std::move(client), std::move(device)),
      offset_(offset),
      bytes_(std::move(bytes)),
      type_(std::move(type)) {}

void Cache::WriteQuery::answer(bool done) {
  if (answered_) return;
  answered_ = true;
  cache_->writeAnswered(client_, device_, path_, offset_, bytes_, type_, done);
  // Released only after writeAnswered() has used them; the query itself may live on.
  std::vector<char>().swap(bytes_);
  if (!done) return;
  if (RowPtr miniature = cache_->database()->findThumbnail(path_, device_->id)) cache_->removeFile(miniature);
}

void Cache::MkDirQuery::apply(bool done) {
  if (done) cache_->dropParentListing(path_, static_cast<int>(device_->id));
}

// The listing goes even on failure: an aborted exchange does not tell whether the device removed
// the entry.
void Cache::RemoveQuery::apply(bool done) {
  const int id = static_cast<int>(device_->id);
  if (done) cache_->removeEntry(path_, id);
  cache_->dropParentListing(path_, id);
}

Cache::RenameQuery::RenameQuery(std::shared_ptr<Cache> cache, std::shared_ptr<EvHTPRequest> request,
                                std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device)
    : OutcomeQuery(std::move(cache), std::move(request), std::move(client), std::move(device)) {
  const char* to = request_->getQueryArgument("to");
  if (to == nullptr || *to == '\0') throw CacheError("argument 'to' is empty in rename query");
  to_ = normalizePath(to);
  // "to" lies on the disk of the source: the first segment of its path.
  auto disks = cache_->disks().find(static_cast<int>(device_->id));
  // For "/disk1/a/b.txt" the second slash is at 6, so five characters from 1 give "disk1"; with
  // to_ "/c.txt" the target is "/disk1/c.txt". If the disk is not known for this device,
  // targetPath_ stays empty, which the other methods take as "target unknown".
  const std::string disk = path_.substr(1, path_.find('/', 1) - 1);
  if (disks == cache_->disks().end() || disks->second.count(disk) == 0) return;
  targetPath_ = "/" + disk + to_;
}

void Cache::RenameQuery::prepare() {
  const int id = static_cast<int>(device_->id);
  DBInterface& db = *cache_->database();
  if (RowPtr source = db.findFile(path_, id)) {
    source->stat_timestamp = 0;
    db.updateFileInCache(*source);
  }
  const char* replace = request_->getQueryArgument("replace");
  if (replace == nullptr || std::string(replace) != "1") return;
  // apply() clears the target only on success, so this removal is what covers a replacing rename
  // that fails or is cut off midway.
  if (targetPath_.empty())
    dropPossibleTargets();
  else
    cache_->removeEntry(targetPath_, id);
}

void Cache::RenameQuery::apply(bool done) {
  const int id = static_cast<int>(device_->id);
  // Without a known target the row cannot be moved, so the source is dropped, and with it every
  // listing of the device, since any of them might show the new name.
  if (done && targetPath_.empty()) {
    cache_->removeEntry(path_, id);
    dropPossibleTargets();
    cache_->dropListings(id);
    return;
  }
  if (done) moveSource();
  cache_->dropParentListing(path_, id);
  if (!targetPath_.empty()) cache_->dropParentListing(targetPath_, id);
}

// Whatever "replace" said, the device now holds the source's bytes under
// the target; the miniatures of both are the device's to make anew.
void Cache::RenameQuery::moveSource() {
  const int id = static_cast<int>(device_->id);
  DBInterface& db = *cache_->database();
  RowPtr source = db.findFile(path_, id);
  // The target's row must go before the source takes over its path, or two rows would answer to
  // the same path and device.
  cache_->removeEntry(targetPath_, id);
  if (RowPtr miniature = db.findThumbnail(path_, id)) cache_->removeFile(miniature);
  // Rows below a renamed folder still carry the old prefix, and only the folder's own row is
  // moved.
  cache_->removeBelow(path_, id);
  if (!source) return;
  // Pieces belong to the row's id, not its path, so the cached bytes follow without touching a
  // part file.
  source->path = targetPath_;
  source->name = lastPathComponent(targetPath_);
  db.updateFileInCache(*source);
}

// The disk is one of the folders above the source; a cached entry on any
// of the paths "to" then names may be the one the device replaced.
void Cache::RenameQuery::dropPossibleTargets() {
  const int id = static_cast<int>(device_->id);
  // With path_ "/a/b/c.txt" and to_ "/d" this removes "/a/d" and "/a/b/d"; the search starts at 1
  // to pass over the leading slash.
  for (std::string::size_type slash = path_.find('/', 1); slash != std::string::npos;
       slash = path_.find('/', slash + 1))
    cache_->removeEntry(path_.substr(0, slash) + to_, id);
}
