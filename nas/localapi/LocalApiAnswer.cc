// Answers from the cache: the range a read asks for, sent piece by piece
// from the part files, with the stretches no piece holds fetched from the
// device in order and stored on the way.
//
// Memory stays bounded: part files go to the connection kFileChunk at a
// time as file segments the kernel sends (sendfile), or, for an answer of
// at most kCopiedAnswer bytes (its head and body then leave in one write)
// and where the kernel cannot, are read kAnswerChunk at a time; the next
// chunk goes only once the connection's output has drained below its low
// mark. Every chunk after the first goes out in a task of its own, so other
// requests of the loop run in between.
#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "nas/cache/CacheStore.h"
#include "nas/localapi/LocalApiHandler.h"
#include "nas/localapi/RequestRange.h"
#include "nas/proxy/EvHTPRequest.h"
#include "core/runtime/TaskExecutor.h"

struct LocalApiHandler::SendFilePartsContext {
  RequestPtr request;
  ClientPtr client;
  DevicePtr device;
  std::deque<PiecePtr> pieces;  // by pos; the first holds next unless a stretch is missing there
  RowPtr row;
  std::deque<std::pair<int64_t, int64_t>> missing;  // (offset, length), by offset
  int64_t offset = 0;
  int64_t length = 0;
  int64_t next = 0;  // the next byte of the answer to go out
  bool streaming = false;
};

void LocalApiHandler::sendFileFromCache(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request,
                                        RowPtr row) {
  answerFromCache(client, device, request, std::move(row), false, nullptr);
}

RequestRange LocalApiHandler::answerRange(EvHTPRequest& request, int64_t size, int64_t* offset, int64_t* length) {
  const RequestRange range = parseRequestRange(request, size, offset, length);
  if (range == RequestRange::kNone) {
    *offset = 0;
    *length = size;
  }
  return range;
}

DBInterface::RangePick LocalApiHandler::answerPick(const RequestPtr& request) {
  return [request](const Row& row, int64_t* offset, int64_t* length) {
    return answerRange(*request, row.size, offset, length) != RequestRange::kUnsatisfiable && *length > 0;
  };
}

void LocalApiHandler::answerFromCache(const ClientPtr& client, const DevicePtr& device, const RequestPtr& request,
                                      RowPtr row, bool thumbnail, const std::vector<PiecePtr>* known) {
  int64_t offset = 0;
  int64_t length = row->size;
  const RequestRange range = answerRange(*request, row->size, &offset, &length);
  if (range == RequestRange::kUnsatisfiable) {
    request->markAnsweredFromCache();
    request->addReplyHeader("Content-Range", "bytes */" + std::to_string(row->size));
    request->sendReply(416);
  } else if (!sendRangeFromCache(request, row, offset, length, client, device, thumbnail, known)) {
    // A miniature is only ever the device's whole answer to "thumbnail":
    // the file's own bytes would be the full picture.
    const bool sent = thumbnail ? thumbnailFromDevice(client, device, request)
                                : readFromDevice(client, device, request);
    if (!sent) request->sendReply(500);
  }
  // Reads within the same second change nothing: no write for them.
  const int64_t time = now();
  if (row->read_timestamp != time) {
    row->read_timestamp = time;
    store_.database()->updateFileInCache(*row);
  }
}

bool LocalApiHandler::sendRangeFromCache(const RequestPtr& request, RowPtr row, int64_t offset, int64_t length,
                                         const ClientPtr& client, const DevicePtr& device, bool wholeOnly,
                                         const std::vector<PiecePtr>* known) {
  if (length <= 0) return false;
  std::vector<PiecePtr> pieces = known ? *known : store_.database()->contents(*row, offset, length);
  if (pieces.empty()) return false;
  std::sort(pieces.begin(), pieces.end(), &CacheStore::piecePrecedes);
  auto context = std::make_shared<SendFilePartsContext>();
  const int64_t end = offset + length;
  int64_t cursor = offset;
  for (const PiecePtr& piece : pieces) {
    if (piece->pos > cursor) context->missing.emplace_back(cursor, std::min(piece->pos, end) - cursor);
    cursor = std::max(cursor, piece->pos + piece->size);
    if (cursor >= end) break;
  }
  if (cursor < end) context->missing.emplace_back(cursor, end - cursor);
  if (wholeOnly && !context->missing.empty()) return false;

  context->request = request;
  context->client = client;
  context->device = device;
  context->pieces.assign(pieces.begin(), pieces.end());
  context->row = row;
  context->offset = offset;
  context->length = length;
  context->next = offset;
  context->streaming = request->getQueryArgument("transport") != nullptr;

  request->markAnsweredFromCache();
  request->addReplyHeader("Content-Length", std::to_string(length));
  request->addReplyHeader("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(end - 1) +
                                               "/" + std::to_string(row->size));
  if (!row->content_type.empty()) request->addReplyHeader("Content-Type", row->content_type);
  request->startStreamedReply(offset == 0 && length == row->size ? 200 : 206);
  sendNextPart(context);
  return true;
}

void LocalApiHandler::sendNextPart(const ContextPtr& context) {
  SendFilePartsContext& c = *context;
  EvHTPRequest& request = *c.request;
  const int64_t end = c.offset + c.length;
  int64_t turn = 0;  // bytes handed over in this task
  for (;;) {
    if (!request.hasRequest()) return;
    while (!c.pieces.empty() && c.pieces.front()->pos + c.pieces.front()->size <= c.next) c.pieces.pop_front();
    if (c.next >= end) {
      request.endStreamedReply();
      return;
    }
    if (!c.missing.empty() && c.missing.front().first <= c.next) {
      const std::pair<int64_t, int64_t> stretch = c.missing.front();
      std::shared_ptr<LocalApiHandler> self = shared();
      readRangeFromDevice(c.client, c.device, c.row, stretch.first, stretch.second, c.streaming,
                          [self, context](bool ok) { self->onMissingRangeFetched(context, ok); }, c.request);
      return;
    }
    if (c.pieces.empty()) {  // pieces and stretches cover the range; never here
      request.abortReply();
      return;
    }
    if (request.isReplyBacklogged()) {
      std::weak_ptr<LocalApiHandler> weak = shared();
      request.setWritableCallback([weak, context] {
        if (std::shared_ptr<LocalApiHandler> self = weak.lock()) self->continueLater(context);
      });
      return;
    }
    const PiecePtr piece = c.pieces.front();
    const int64_t before = c.next;
    if (sendPartBytes(c, *piece)) {
      // Small pieces go on in the same task up to one chunk's worth.
      turn += c.next - before;
      if (turn < kFileChunk && c.next < end) continue;
      if (c.next >= end && c.missing.empty()) {
        request.endStreamedReply();  // the last chunk went: nothing to wait for
        return;
      }
      continueLater(context);
      return;
    }
    // Its part file failed: the device sends the stretch instead.
    store_.dropPiece(*piece);
    c.pieces.pop_front();
    c.missing.emplace_front(c.next, std::min(piece->pos + piece->size, end) - c.next);
  }
}

void LocalApiHandler::continueLater(const ContextPtr& context) {
  std::shared_ptr<LocalApiHandler> self = shared();
  auto step = [self, context] {
    try {
      self->sendNextPart(context);
    } catch (const std::exception&) {
      context->request->abortReply();
    }
  };
  if (taskExecutor_) {
    taskExecutor_->execute(step);
  } else {
    step();
  }
}

bool LocalApiHandler::sendPartBytes(SendFilePartsContext& c, const Piece& piece) {
  const int64_t from = std::max(c.next, piece.pos);
  const int64_t stop = std::min(c.offset + c.length, piece.pos + piece.size);
  if (from >= stop) return false;
  const std::shared_ptr<FILE> file = store_.openPart(piece);
  if (!file) return false;
  // The kernel sends the bytes of a large answer straight from the part file.
  const int64_t fileTo = std::min(stop, from + kFileChunk);
  if (c.length > kCopiedAnswer && c.request->sendReplyFile(file, from - piece.pos, fileTo - from)) {
    c.next = fileTo;
    return true;
  }
  const int64_t to = std::min(stop, from + kAnswerChunk);
  const bool sent = c.request->sendReplyRead(static_cast<std::size_t>(to - from), [&](void* into, std::size_t length) {
    const int64_t read = store_.fileSystem().pread(file.get(), into, length, from - piece.pos);
    return read >= 0 && static_cast<std::size_t>(read) == length;
  });
  if (!sent) return false;
  c.next = to;
  return true;
}

void LocalApiHandler::onMissingRangeFetched(const ContextPtr& context, bool ok) {
  SendFilePartsContext& c = *context;
  if (!ok) {
    // Short of its announced length: the connection closes, nothing wrong was sent.
    c.request->endStreamedReply();
    return;
  }
  c.next = c.missing.front().first + c.missing.front().second;
  c.missing.pop_front();
  if (c.request->hasRequest()) continueLater(context);
}
