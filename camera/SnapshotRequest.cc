/*
 * Collects one HTTP answer piece by piece under a size bound and reports its end once. Header and
 * pieces arrive from HTTPClient; completion, error and refusal go through finish, and an empty
 * done_ marks the exchange as over, so later calls return early.
 */
#include "camera/SnapshotRequest.h"

#include <utility>

#include "core/http/HTTPResponse.h"

SnapshotRequest::SnapshotRequest(Done done)
    : HTTPClient([](std::shared_ptr<HTTPClient> self) { static_cast<SnapshotRequest*>(self.get())->onPiece(); },
                 true),
      done_(std::move(done)) {}

void SnapshotRequest::headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) {
  // Read first, since response is moved from on the next line.
  const int64_t announced = response ? response->getContentLength() : -1;
  HTTPClient::headersReceived(std::move(session), std::move(response));
  if (!done_ || isFinished()) return;  // over (cancelled, timed out) before the header came
  // Whatever the status: an error page that large is not read either.
  if (announced > static_cast<int64_t>(kMaxBodyBytes)) return refuse();
  announced_ = announced;
  if (announced > 0) picture_.reserve(static_cast<std::size_t>(announced));
}

void SnapshotRequest::onPiece() {
  if (!done_) return;
  const std::string& piece = getBody();
  if (!piece.empty()) {
    if (picture_.size() + piece.size() > kMaxBodyBytes) return refuse();
    if (picture_.empty() && announced_ < 0) picture_.reserve(kMaxBodyBytes);
    picture_.append(piece);
  }
  if (hasError()) return finish(getErrorText());
  if (isFinished()) finish(std::string());
}

void SnapshotRequest::refuse() {
  cancel();  // aborts the transport: the connection closes
  // Swapping frees the memory at once; clear would keep the capacity.
  std::string().swap(picture_);
  finish(kBodyTooLarge);
}

void SnapshotRequest::finish(std::string failure) {
  failure_ = std::move(failure);
  Done done;
  // Emptied before the call, so done cannot run twice even if it leads back here.
  done.swap(done_);
  if (done) done(std::static_pointer_cast<SnapshotRequest>(shared_from_this()));
}
