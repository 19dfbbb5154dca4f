// SnapshotRequest: one GET of a camera's still picture whose answer may
// bring at most kMaxBodyBytes of body (a motion-JPEG part's limit: no
// picture is larger). An answer that announces more fails at its header,
// one that brings more fails at the piece that passes the bound: at once,
// with HTTPClient::kBodyTooLarge, its connection closed and what was
// collected dropped.
//
// The body is collected into one room reserved once, the announced length
// or else the bound, whose pages only the bytes written make resident: the
// process holds the body and a piece at most. (A buffer that grows by
// doubling holds its old and new rooms while it copies, and the freed
// smaller ones besides: about twice the bound.)
//
// Invariants:
// - done runs once, on the event-loop thread, when the exchange is over
//   (never after cancel); failure() is then empty for a whole answer with
//   a 2xx status, else the HTTP client's text ("timeout", "End of file",
//   "500", "404 NOT FOUND") or kBodyTooLarge.
// - Sent like any HTTP client (sendViaTunnel); held by a shared pointer.
#ifndef CAMERA_SNAPSHOTREQUEST_H_
#define CAMERA_SNAPSHOTREQUEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "camera/MultipartCutter.h"
#include "core/http/HTTPClient.h"

class SnapshotRequest : public HTTPClient {
 public:
  static constexpr std::size_t kMaxBodyBytes = MultipartCutter::kMaxPartBytes;
  using Done = std::function<void(std::shared_ptr<SnapshotRequest>)>;

  explicit SnapshotRequest(Done done);

  // Read from done.
  const std::string& failure() const { return failure_; }
  // The whole body, moved out.
  std::string takeBody() { return std::move(picture_); }

  void headersReceived(std::shared_ptr<HTTPSession> session, std::shared_ptr<HTTPResponse> response) override;

 private:
  // The streaming client's call for a piece, and its last one.
  void onPiece();
  // Ends the exchange for a body past the bound.
  void refuse();
  void finish(std::string failure);

  Done done_;  // loop thread only, like the rest; emptied by finish
  int64_t announced_ = -1;  // the answer's Content-Length; -1 when none
  std::string picture_;
  std::string failure_;
};

#endif  // CAMERA_SNAPSHOTREQUEST_H_
