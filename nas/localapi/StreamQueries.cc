/*
 * Relays device replies to a local request while storing their bytes in the cache. The head's
 * headers fix where the bytes belong, each piece is sent and then stored at a running position,
 * and the end completes the entry while an abort may drop it. A reply marked whole is gathered
 * first and handled in endWhole, where the disk listing is read before it goes out. The cache's
 * own ranged read reuses the storing, but takes only the exact stretch it asked for, passes on
 * only what was stored and reports through a callback.
 */
#include "nas/localapi/StreamQueries.h"

#include <json/json.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <utility>

#include "nas/cache/CacheError.h"
#include "nas/cache/CacheStore.h"
#include "core/config/JsonRead.h"
#include "core/config/LanDevice.h"
#include "nas/localapi/LocalApiHandler.h"
#include "nas/localapi/RequestPath.h"
#include "nas/proxy/EvHTPRequest.h"

namespace {

// Decimal digits only, no overflow.
bool readNumber(const std::string& text, int64_t* value) {
  // Eighteen digits always fit into an int64_t, so the loop needs no overflow check.
  if (text.empty() || text.size() > 18) return false;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

// "bytes first-last/total" with first <= last < total.
bool parseContentRange(const std::string& value, int64_t* first, int64_t* last, int64_t* total) {
  if (value.compare(0, 6, "bytes ") != 0) return false;
  const std::size_t dash = value.find('-', 6);
  const std::size_t slash = value.find('/', 6);
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
  return readNumber(value.substr(6, dash - 6), first) &&
         readNumber(value.substr(dash + 1, slash - dash - 1), last) &&
         readNumber(value.substr(slash + 1), total) && *first <= *last && *last < *total;
}

bool named(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

std::string pathOf(EvHTPRequest& request) {
  const char* path = request.getPath();
  return normalizePath(path != nullptr ? path : "");
}

}  // namespace

StreamQueryBase::StreamQueryBase(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                                        std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                                        int64_t metaType)
    : Query(std::move(request), std::move(client), std::move(device)),
      api_(std::move(api)),
      metaType_(metaType) {
  // Checks the member, since the parameter has been moved into the base by now. The path is needed
  // at once as the key of the entry.
  if (!request_ || !request_->hasRequest()) throw CacheError("invalid request");
  path_ = pathOf(*request_);
}

StreamQueryBase::~StreamQueryBase() = default;

void StreamQueryBase::readHeader(const std::string& name, const std::string& value) {
  if (named(name, "content-range")) {
    int64_t first = 0, last = 0, total = 0;
    rangeKnown_ = parseContentRange(value, &first, &last, &total);
    if (rangeKnown_) {
      first_ = first;
      last_ = last;
      total_ = total;
    }
  } else if (named(name, "content-length")) {
    // A length of -1 stands for unknown here and in setUpRange.
    if (!readNumber(value, &contentLength_)) contentLength_ = -1;
  } else if (named(name, "content-type")) {
    contentType_ = value;
  }
}

// A whole body is held until its end: the forwarding streams any body
// larger than its whole-reply bound, so this stays bounded too.
void StreamQueryBase::replyHead(unsigned status, const Headers& headers, bool whole) {
  for (const auto& header : headers) {
    readHeader(header.first, header.second);
    request_->addReplyHeader(header.first, header.second);
  }
  whole_ = whole;
  status_ = status;
  if (whole) return;
  // Must follow the header loop, as the range and the length come from there. A reply that cannot
  // be stored is still relayed.
  storable_ = setUpRange(status);
  request_->startStreamedReply(status);
}

void StreamQueryBase::replyPiece(const void* data, std::size_t length) {
  if (whole_) {
    if (data != nullptr && length > 0) body_.append(static_cast<const char*>(data), length);
    return;
  }
  // Sent whether or not it is stored; storeData ignores the piece when storable_ is false.
  request_->sendReplyData(data, length);
  storeData(data, static_cast<int64_t>(length));
}

void StreamQueryBase::replyEnd() {
  if (whole_) {
    endWhole(status_);
    return;
  }
  request_->endStreamedReply();
  finishTransfer();
}

void StreamQueryBase::replyAbort() {
  dropTransfer();
  request_->abortReply();
}

void StreamQueryBase::endWhole(unsigned status) {
  // The gathered body supplies a missing length. This comes before setUpRange, which takes the
  // entry's size from it for a 200 without a range.
  if (contentLength_ < 0) contentLength_ = static_cast<int64_t>(body_.size());
  storable_ = setUpRange(status);
  storeData(body_.data(), static_cast<int64_t>(body_.size()));
  request_->appendReplyBody(body_.data(), body_.size());
  request_->sendReply(status);
  std::string().swap(body_);
  finishTransfer();
}

// Sets the position of the first byte and the limit behind the last one. A 206 with "bytes
// 100-149/1000" gives position 100 and limit 150, and a stated length must then be 50. A 200 that
// names a range must cover the whole entry, as "bytes 0-999/1000" does.
bool StreamQueryBase::setUpRange(unsigned status) {
  if (status == 200) {
    if (rangeKnown_) {
      if (first_ != 0 || last_ + 1 != total_) return false;
      totalSize_ = total_;
    } else {
      totalSize_ = contentLength_;
    }
    position_ = 0;
    // With the size unknown there is no limit; finishTransfer sets the size from the bytes that
    // came.
    limit_ = totalSize_ >= 0 ? totalSize_ : INT64_MAX;
    return true;
  }
  if (status != 206 || !rangeKnown_) return false;
  if (contentLength_ >= 0 && contentLength_ != last_ - first_ + 1) return false;
  totalSize_ = total_;
  position_ = first_;
  limit_ = last_ + 1;
  return true;
}

StreamQueryBase::RowPtr StreamQueryBase::entryRow() {
  DBInterface& db = *api_->store().database();
  const int64_t id = device_->id;
  RowPtr row = metaType_ == 1 ? db.findThumbnail(path_, id) : db.findFile(path_, id);
  // Another size on the device means other bytes: the old pieces cannot mix in.
  if (row && (totalSize_ < 0 || row->size != totalSize_)) {
    // An unknown size ends here too, since it cannot be compared with the row's.
    api_->store().removeFile(row);
    row.reset();
  }
  if (row) return row;
  row = std::make_shared<DBInterface::CacheRow>();
  row->landevice_id = id;
  row->meta_type = metaType_;
  row->path = path_;
  row->name = lastPathComponent(path_);
  row->content_type = contentType_;
  // Holds 0 while the size is unknown, until finishTransfer corrects it.
  row->size = std::max<int64_t>(totalSize_, 0);
  row->stat_timestamp = api_->now();
  // Newest first to stay: the entry being filled is not the one evicted.
  row->read_timestamp = row->stat_timestamp;
  db.storeFileInCache(*row);
  // Tells dropTransfer that the entry began with this transfer and must not outlive its abort.
  createdRow_ = true;
  return row;
}

int64_t StreamQueryBase::storeData(const void* data, int64_t length) {
  if (!storable_ || data == nullptr || length <= 0) return 0;
  // Bytes past the limit are left out: at position 140 with limit 150, a piece of 64 stores 10.
  const int64_t count = std::min(length, limit_ - position_);
  if (count <= 0) return 0;
  // The entry is looked up or created with the first byte to store, so a reply without a body
  // touches no entry.
  if (!row_) row_ = entryRow();
  api_->store().store(row_, position_, data, count);
  position_ += count;
  return count;
}

void StreamQueryBase::finishTransfer() {
  if (!storable_ || !row_) return;
  storable_ = false;
  if (totalSize_ < 0) {
    row_->size = position_;
    api_->store().database()->updateFileInCache(*row_);
  }
  // A timestamp of 0 means that the row has no "mt" from the device yet; the props request started
  // here asks for it.
  if (row_->timestamp == 0) api_->revalidate(shared_from_this(), row_);
}

void StreamQueryBase::dropTransfer() {
  storable_ = false;
  std::string().swap(body_);
  // An entry that was there before and has its "mt" stays, along with the pieces this transfer
  // added. One created here, or still without "mt", goes.
  if (row_ && (createdRow_ || row_->timestamp == 0)) api_->store().removeFile(row_);
  row_.reset();
}

ReadQuery::ReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                            std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device)
    : StreamQueryBase(std::move(api), std::move(request), std::move(client), std::move(device), 0) {}

ReadQuery::ReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                            std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                            int64_t metaType)
    : StreamQueryBase(std::move(api), std::move(request), std::move(client), std::move(device), metaType) {}

ThumbnailReadQuery::ThumbnailReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                                              std::shared_ptr<CommClient> client,
                                              std::shared_ptr<LanDevice> device)
    : ReadQuery(std::move(api), std::move(request), std::move(client), std::move(device), 1) {}

DisksReadQuery::DisksReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                                      std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device)
    : ReadQuery(std::move(api), std::move(request), std::move(client), std::move(device)) {}

// The names are read before anything is sent or stored, so an unreadable listing becomes a 500 and
// does not enter the cache. Replies other than 200 pass through unread.
void DisksReadQuery::endWhole(unsigned status) {
  if (status == 200) {
    try {
      readDisks(body_);
    } catch (const CacheError&) {
      std::string().swap(body_);
      request_->sendReply(500);
      return;
    }
  }
  ReadQuery::endWhole(status);
}

void DisksReadQuery::readDisks(const std::string& body) {
  if (body.empty()) throw CacheError("cannot parse disks - data is NULL");
  Json::Value root;
  if (!jsonread::parse(body, &root) || !root.isObject()) {
    throw CacheError("cannot parse disks - json parser error");
  }
  if (!root.isMember("entries")) throw CacheError("cannot parse disks - no entries");
  const Json::Value& entries = root["entries"];
  if (!entries.isArray()) throw CacheError("cannot parse disks - entries is not array");
  std::set<std::string> names;
  for (const Json::Value& entry : entries) {
    // An entry without a string "n" is skipped and does not spoil the rest of the listing.
    if (!entry.isObject() || !entry["n"].isString()) continue;
    const std::string name = entry["n"].asString();
    // A disk name is one path segment; anything else could not be one.
    if (!name.empty() && name.find('/') == std::string::npos) names.insert(name);
  }
  // Replaces the whole set once the listing has been read, so a throw above leaves the former
  // names. An empty set makes handleRead ask the device again.
  api_->store().disks()[static_cast<int>(device_->id)] = std::move(names);
}

InternalReadQuery::InternalReadQuery(std::shared_ptr<LocalApiHandler> api, std::shared_ptr<EvHTPRequest> request,
                                            std::shared_ptr<CommClient> client, std::shared_ptr<LanDevice> device,
                                            RowPtr row, int64_t offset, int64_t length, Callback callback)
    : StreamQueryBase(std::move(api), std::move(request), std::move(client), std::move(device), 0),
      offset_(offset),
      length_(length),
      callback_(std::move(callback)) {
  // With the row set from the start, storeData never goes through entryRow: the bytes go to the
  // caller's entry or nowhere.
  row_ = std::move(row);
}

void InternalReadQuery::replyHead(unsigned status, const Headers& headers, bool whole) {
  // The headers are only read, not added to the local request, which receives nothing but body
  // bytes from this query.
  for (const auto& header : headers) readHeader(header.first, header.second);
  whole_ = whole;
  status_ = status;
  if (whole) return;
  storable_ = setUpRange(status);
  // Reported at once, without waiting for the end. Later pieces are ignored as storable_ is false,
  // and the end finds no callback left.
  if (!storable_) complete(false);
}

void InternalReadQuery::replyPiece(const void* data, std::size_t length) {
  if (!whole_) {
    pass(data, static_cast<int64_t>(length));
  } else if (data != nullptr && length > 0) {
    body_.append(static_cast<const char*>(data), length);
  }
}

void InternalReadQuery::replyEnd() {
  if (whole_) {
    endWhole(status_);
  } else {
    // A reply that stops short is a failure: offset 100 and length 50 need position 150 here.
    complete(storable_ && position_ == offset_ + length_);
  }
}

// Unlike the base, this neither drops the pieces stored so far nor aborts the request; what
// follows is up to the callback.
void InternalReadQuery::replyAbort() { complete(false); }

bool InternalReadQuery::setUpRange(unsigned status) {
  // Exactly the stretch asked for, of an entry of the size we hold: any
  // other bytes would land at a wrong position.
  if (!row_ || !StreamQueryBase::setUpRange(status) || status != 206) return false;
  return first_ == offset_ && last_ - first_ + 1 == length_ && total_ == row_->size;
}

void InternalReadQuery::pass(const void* data, int64_t length) {
  // The distance the position moves is the number of bytes stored, so bytes beyond the limit are
  // not sent on either.
  const int64_t before = position_;
  if (storeData(data, length) > 0) request_->sendReplyData(data, static_cast<std::size_t>(position_ - before));
}

void InternalReadQuery::endWhole(unsigned status) {
  if (contentLength_ < 0) contentLength_ = static_cast<int64_t>(body_.size());
  storable_ = setUpRange(status);
  if (storable_) pass(body_.data(), static_cast<int64_t>(body_.size()));
  std::string().swap(body_);
  complete(storable_ && position_ == offset_ + length_);
}

void InternalReadQuery::complete(bool ok) {
  // Pieces that still arrive after completion are then neither stored nor sent, and emptying
  // callback_ before the call keeps the report to one.
  storable_ = false;
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(ok);
}
