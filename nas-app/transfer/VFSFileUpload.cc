/*
 * Drives a transfer as a chain in which each accepted reply triggers the next request: start()
 * chooses the opening query, send() issues it, onFinished() judges the reply and sendCurrentPart()
 * reads and posts the next bytes until the offset reaches the file size. currentOffset_ carries
 * the progress between these steps; an accepted write moves it forward and a failed props check
 * can set it back to 0. attempt_ ties callbacks to the request in flight. Success, failure and
 * cancel all end in canceled_, while a pause sets suspended_ and can be undone.
 */
#include "nas-app/transfer/VFSFileUpload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Log.h"
#include "platform/Value.h"

namespace {

// A reply body beyond this is not the small JSON object looked for.
constexpr std::size_t kMaxReplyKept = 16384;

void log(const std::string& line) { platform::Log::write(line); }

// Serves HTTP statuses and hc values alike: 404 is permanent, while 503 or an unexpected 302
// leaves the transfer worth retrying.
bool isPermanentStatus(int status) { return status >= 400 && status < 500; }

// A failure the connection did not report (its error stays code 0). Built
// field by field: GCC 12 at -O3 takes an aggregate's "{}" string for
// uninitialised.
UploadFailure notTheConnections(bool permanent, int status, const char* text) {
  UploadFailure failure;
  failure.permanent = permanent;
  failure.status = status;
  failure.text = text;
  return failure;
}

// Reads exactly `count` bytes at `offset`; none for anything less.
std::optional<std::string> readPart(const std::string& path, int64_t offset, int64_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    log("Could not open file " + path + " for reading: error: " + std::strerror(errno));
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(count), '\0');
  int64_t got = 0;
  // pread may return fewer bytes than asked, so the loop continues at offset + got; an interrupted
  // call is repeated, and 0 (end of file) or another error ends it with got below count.
  while (got < count) {
    const ssize_t n = ::pread(fd, &bytes[static_cast<std::size_t>(got)], static_cast<std::size_t>(count - got),
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  ::close(fd);
  if (got < count) {
    log("Could not read " + std::to_string(count) + " bytes of file " + path);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::shared_ptr<VFSFileUpload> VFSFileUpload::create(const std::string& url, const std::string& filePath,
                                                     std::weak_ptr<VFSFileUploadDelegate> delegate, int64_t uploadId,
                                                     int64_t sent, int64_t fileSize, const std::string& diskName) {
  auto upload = make(url, filePath, std::move(delegate), uploadId, sent, fileSize, diskName);
  upload->start();
  return upload;
}

std::shared_ptr<VFSFileUpload> VFSFileUpload::make(const std::string& url, const std::string& filePath,
                                                   std::weak_ptr<VFSFileUploadDelegate> delegate, int64_t uploadId,
                                                   int64_t sent, int64_t fileSize, const std::string& diskName) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because send() and fail() take pointers to the object from itself.
  return std::shared_ptr<VFSFileUpload>(
      new VFSFileUpload(url, filePath, std::move(delegate), uploadId, sent, fileSize, diskName));
}

// Negative sizes and offsets become 0, so an unknown sent count begins with a create and a
// negative file size completes without any write.
VFSFileUpload::VFSFileUpload(std::string url, std::string filePath, std::weak_ptr<VFSFileUploadDelegate> delegate,
                             int64_t uploadId, int64_t sent, int64_t fileSize, std::string diskName)
    : url_(std::move(url)),
      filePath_(std::move(filePath)),
      delegate_(std::move(delegate)),
      uploadId_(uploadId),
      fileSize_(fileSize < 0 ? 0 : fileSize),
      diskName_(std::move(diskName)),
      currentOffset_(sent < 0 ? 0 : sent) {}

VFSFileUpload::~VFSFileUpload() { stopConnection(); }

std::string VFSFileUpload::name() const {
  const auto slash = url_.rfind('/');
  return slash == std::string::npos ? url_ : url_.substr(slash + 1);
}

void VFSFileUpload::start() {
  // The offset alone decides, so a transfer paused before its first acknowledged write sends
  // create again.
  if (currentOffset_ == 0) {
    log("Starting URL= " + url_);
    send(Step::kCreate, "?action=create");
  } else {
    send(Step::kProps, "?action=props");
  }
}

void VFSFileUpload::send(Step step, const std::string& query, std::string body) {
  const auto target = platform::Url::parse(url_ + query);
  if (!target) return fail({true, 0, {platform::UrlError::kBadUrl, url_}, "bad URL"});
  platform::UrlRequest request(*target);
  if (step == Step::kWrite) {
    request.method = "POST";
    request.headers.emplace_back("content-type", kContentType);
    request.body = std::move(body);
  }
  request.useCredentials = false;
  request.handleCookies = false;
  // This must come before attempt_ is copied: it raises the number, and the copy then identifies
  // the new request.
  stopConnection();
  const unsigned attempt = attempt_;
  // Each request gets its own status and reply buffer, so late data from a replaced connection
  // cannot mix into the next reply.
  auto status = std::make_shared<int>(0);
  auto reply = std::make_shared<std::string>();
  std::weak_ptr<VFSFileUpload> weak = weak_from_this();
  // The handlers hold a weak pointer and so do not keep the upload alive; the shared pointer
  // returned here does so while a callback runs. It is null once the request was replaced,
  // canceled or paused.
  const auto current = [weak, attempt]() -> std::shared_ptr<VFSFileUpload> {
    auto self = weak.lock();
    return self && self->attempt_ == attempt && !self->canceled_ && !self->suspended_ ? self : nullptr;
  };
  platform::UrlConnectionHandlers handlers;
  handlers.response = [status](const platform::UrlResponse& response) { *status = response.status; };
  handlers.data = [reply](const std::string& piece) {
    if (reply->size() < kMaxReplyKept) reply->append(piece, 0, kMaxReplyKept - reply->size());
  };
  handlers.finish = [current, step, status, reply] {
    if (auto self = current()) self->onFinished(step, *status, *reply);
  };
  handlers.fail = [current](const platform::UrlError& e) {
    if (auto self = current()) {
      log("Upload of file " + self->filePath_ + " failed due to " + e.text);
      self->fail({false, 0, e, e.text});
    }
  };
  connection_ = platform::UrlConnection::start(std::move(request), std::move(handlers));
  if (!connection_) fail({false, 0, {platform::UrlError::kCannotConnect, "no main loop"}, "no main loop"});
}

void VFSFileUpload::onFinished(Step step, int status, const std::string& body) {
  connection_.reset();
  log("Response code=" + std::to_string(status));
  const auto reply = platform::Value::parse(body);
  if (step == Step::kProps) {
    // A file that is gone or shorter than what was acknowledged starts
    // again from nothing.
    const auto size = status >= 200 && status < 300 && reply ? reply->getInt("s") : std::nullopt;
    // With 128000 acknowledged, a reported size of 64000 restarts from 0, whereas 150000 keeps the
    // offset and the writes resume at 128000.
    if (status == 404 || (size && *size < currentOffset_)) {
      currentOffset_ = 0;
      return start();
    }
    if (status < 200 || status >= 300)
      return fail(notTheConnections(isPermanentStatus(status), status, "props refused"));
    if (!size) return fail(notTheConnections(false, status, "props without size"));
    return sendCurrentPart();
  }
  // The device's own outcome, when the reply carries one (0: none).
  const int hc = reply ? static_cast<int>(reply->getInt("hc").value_or(0)) : 0;
  if (status < 200 || status >= 300) return fail(notTheConnections(isPermanentStatus(status), status, "refused"));
  // An HTTP 200 can still carry a refusal: hc 403 fails permanently and hc 503 transiently.
  if (hc != 0 && hc != 200) return fail(notTheConnections(isPermanentStatus(hc), hc, "hc"));
  if (step == Step::kCreate) {
    log("Create response received");
  } else {
    currentOffset_ += currentPartSize_;
    currentPartSize_ = 0;
    const auto self = shared_from_this();  // the delegate may let go of it
    if (const auto delegate = delegate_.lock()) delegate->progress(*this, currentOffset_);
    // The delegate may have canceled or paused the upload inside progress(); going on would send
    // another part regardless.
    if (canceled_ || suspended_) return;
  }
  sendCurrentPart();
}

void VFSFileUpload::sendCurrentPart() {
  // A file of 150000 bytes goes out as 64000 at offset 0, 64000 at 64000 and 22000 at 128000; the
  // next call finds the offset at 150000 and completes. An empty file completes right after its
  // create.
  if (currentOffset_ >= fileSize_) {
    // Set before the delegate is told, so a resume() or a second failure from inside complete()
    // does nothing.
    canceled_ = true;
    const auto self = shared_from_this();
    if (const auto delegate = delegate_.lock()) delegate->complete(*this, name());
    return;
  }
  const int64_t part = fileSize_ - currentOffset_ < kPartSize ? fileSize_ - currentOffset_ : kPartSize;
  auto bytes = readPart(filePath_, currentOffset_, part);
  if (!bytes) return fail(notTheConnections(true, 0, "the local file cannot be read"));
  currentPartSize_ = part;
  send(Step::kWrite, "?action=write&flags=1&offset=" + std::to_string(currentOffset_), std::move(*bytes));
}

void VFSFileUpload::fail(UploadFailure failure) {
  stopConnection();
  // Keeps the outcome single: after a completion, a cancel or an earlier failure nothing more is
  // reported.
  if (canceled_) return;
  canceled_ = true;
  const auto self = shared_from_this();
  if (const auto delegate = delegate_.lock()) delegate->error(*this, failure, name());
}

void VFSFileUpload::cancel() {
  canceled_ = true;
  stopConnection();
}

void VFSFileUpload::onStopProcessing() {
  if (suspended_ || canceled_) return;
  suspended_ = true;
  stopConnection();
}

void VFSFileUpload::resume() {
  if (!suspended_ || canceled_) return;
  suspended_ = false;
  // The dropped write was never acknowledged, so its size is forgotten and the same bytes are read
  // again at the unchanged offset.
  currentPartSize_ = 0;
  start();
}

void VFSFileUpload::stopConnection() {
  // Raised before the cancel, so whatever the old connection still reports no longer matches its
  // attempt.
  ++attempt_;
  if (connection_) connection_->cancel();
  connection_.reset();
}
