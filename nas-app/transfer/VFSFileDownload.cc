/*
 * Downloads one file through HTTP range requests into a temporary folder of its own and reports to
 * a weakly held delegate. setupRequest starts the first part; onResponse checks the answer and
 * settles the sizes, onData writes the bytes, and onFinish starts the next part or completes.
 * currentOffset_ counts the bytes of finished parts and requestOffset_ those written in the
 * present one. part_ numbers the requests, so callbacks of an earlier request are ignored. Failure
 * and cancellation both set canceled_ and remove the folder.
 */
#include "nas-app/transfer/VFSFileDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"

namespace {

// A decimal of at most 18 digits; none for anything else.
std::optional<int64_t> parseDecimal(const std::string& text) {
  // Eighteen digits always fit in an int64_t, so the sum below cannot overflow. Signs and spaces
  // are refused with everything else that is not a digit.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Both ends are inclusive, as in the header: "bytes 0-99/250" is 100 bytes of a 250-byte file.
struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  std::optional<int64_t> total;  // none for "*"
};

// "bytes <first>-<last>/<total|*>".
std::optional<ContentRange> parseContentRange(const std::string& value) {
  const std::string prefix = "bytes ";
  if (value.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const auto dash = value.find('-', prefix.size());
  const auto slash = value.find('/', prefix.size());
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  const auto first = parseDecimal(value.substr(prefix.size(), dash - prefix.size()));
  const auto last = parseDecimal(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  ContentRange range{*first, *last, std::nullopt};
  const std::string total = value.substr(slash + 1);
  if (total != "*") {
    range.total = parseDecimal(total);
    // Positions start at 0, so the total must exceed the last one: last 249 fits a total of 250,
    // last 250 does not.
    if (!range.total || *range.total <= *last) return std::nullopt;
  }
  return range;
}

platform::UrlError badAnswer(const std::string& why) { return {VFSFileDownload::kBadAnswer, why}; }

}  // namespace

VFSFileDownload::~VFSFileDownload() {
  // The folder is removed with the object, so a receiver that wants to keep the file must take it
  // while the download object lives.
  if (connection_) connection_->cancel();
  closeFile();
  if (!folder_.empty()) platform::FileManager::remove(folder_);
}

std::shared_ptr<VFSFileDownload> VFSFileDownload::create(const std::string& url, int32_t fileSize,
                                                         const std::string& entryName, const std::string& tmpDirectory,
                                                         std::weak_ptr<VFSFileDownloadDelegate> delegate,
                                                         std::optional<platform::IndexPath> indexPath) {
  // The object must be owned by a shared pointer before setupRequest, which calls weak_from_this.
  // The index path is set first because a request that cannot start reports its error to the
  // delegate before create returns.
  auto download = std::make_shared<VFSFileDownload>();
  download->indexPath_ = std::move(indexPath);
  download->setupRequest(url, fileSize, entryName, tmpDirectory, std::move(delegate));
  return download;
}

std::string VFSFileDownload::localNameFor(const std::string& entryName) {
  // Keeps the last component, so the name cannot lead out of the folder, and removes NULs, at
  // which open would cut the path. "Photos/a.jpg" gives "a.jpg"; "Photos/" leaves nothing and
  // gives "file", as do "." and "..", which name directories.
  std::string name =
      entryName.substr(entryName.find_last_of('/') == std::string::npos ? 0 : entryName.find_last_of('/') + 1);
  name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
  if (name.empty() || name == "." || name == "..") return "file";
  return name;
}

void VFSFileDownload::setupRequest(const std::string& url, int32_t fileSize, const std::string& entryName,
                                   const std::string& tmpDirectory, std::weak_ptr<VFSFileDownloadDelegate> delegate) {
  // One object serves one download; a second call changes nothing.
  if (started_) return;
  started_ = true;
  url_ = url;
  entryName_ = entryName;
  delegate_ = std::move(delegate);
  // Any negative size becomes -1, the mark for a size still to be learned from the answer.
  fileSize_ = fileSize < 0 ? -1 : fileSize;
  currentOffset_ = 0;
  requestOffset_ = 0;
  platform::Log::write("Creating instance: " + entryName_);

  // A missing folder is not reported here. downloadedFile_ stays empty, and makeLocalFile fails
  // when the first bytes arrive.
  if (tmpDirectory.empty() || !platform::FileManager::isDirectory(tmpDirectory)) {
    platform::Log::write("Temporary directory not found!");
  } else if (const auto folder = platform::FileManager::makeTempDirectory(tmpDirectory + "/")) {
    folder_ = *folder;
    downloadedFile_ = folder_ + "/" + localNameFor(entryName_);
  }
  if (fileSize_ == 0) {
    // Nothing to ask for: an empty file, complete once the caller has it.
    std::weak_ptr<VFSFileDownload> weak = weak_from_this();
    // Completion is posted instead of called directly, so that the delegate does not hear of it
    // before create has returned the object. A cancel in between is honored.
    const auto loop = platform::MainLoop::current();
    if (loop && loop->post([weak] {
          if (auto self = weak.lock()) {
            if (self->canceled_) return;
            if (!self->makeLocalFile()) return self->fail({kCannotWriteToFile, "cannot create the local file"});
            self->closeFile();
            self->completeNow();
          }
        }))
      return;
    fail({platform::UrlError::kCannotConnect, "no main loop"});
    return;
  }
  startPart();
}

void VFSFileDownload::startPart() {
  // The last part is cut to what remains. With parts of 100 bytes, a 250-byte file is asked for as
  // 0-99, 100-199 and 200-249; the header's end is inclusive, hence the -1 below.
  currentPartSize_ =
      (fileSize_ != -1 && fileSize_ - currentOffset_ < kPartSize) ? fileSize_ - currentOffset_ : kPartSize;
  requestOffset_ = 0;
  skip_ = 0;
  const auto parsed = platform::Url::parse(url_);
  if (!parsed) return fail({platform::UrlError::kBadUrl, "bad URL " + url_});
  platform::UrlRequest request(*parsed);
  request.headers.emplace_back(
      "Range", "bytes=" + std::to_string(currentOffset_) + "-" + std::to_string(currentOffset_ + currentPartSize_ - 1));
  // Raised before the handlers are made: each keeps its own number and is ignored once another
  // part has started or the download has ended.
  const unsigned part = ++part_;
  std::weak_ptr<VFSFileDownload> weak = weak_from_this();
  platform::UrlConnectionHandlers handlers;
  handlers.response = [weak, part](const platform::UrlResponse& r) {
    if (auto self = weak.lock()) self->onResponse(part, r);
  };
  handlers.data = [weak, part](const std::string& piece) {
    if (auto self = weak.lock()) self->onData(part, piece);
  };
  handlers.finish = [weak, part] {
    if (auto self = weak.lock()) self->onFinish(part);
  };
  handlers.fail = [weak, part](const platform::UrlError& e) {
    if (auto self = weak.lock(); self && part == self->part_ && !self->canceled_) {
      platform::Log::write("Download of file " + self->entryName_ + " failed due to " + e.text);
      self->fail(e);
    }
  };
  if (connection_) connection_->cancel();
  connection_ = platform::UrlConnection::start(std::move(request), std::move(handlers));
  if (!connection_) return fail({platform::UrlError::kCannotConnect, "no main loop"});
  platform::Log::write("Download started for: " + entryName_);
}

void VFSFileDownload::onResponse(unsigned part, const platform::UrlResponse& response) {
  if (part != part_ || canceled_) return;
  if (response.status == 206) {
    const auto header = response.header("Content-Range");
    const auto range = header ? parseContentRange(*header) : std::nullopt;
    // Bytes from another position would be written at the wrong place in the file.
    if (!range || range->first != currentOffset_) return fail(badAnswer("the answer is not the range asked"));
    if (range->total) {
      // The first total seen fixes an unknown size and shortens the part: if 100 bytes were asked
      // and the total is 40, the part becomes 40. This must precede the length check below. Later
      // totals have to agree, or parts of two versions would be mixed.
      if (fileSize_ == -1) {
        if (*range->total > INT32_MAX) return fail(badAnswer("the file is too big"));
        fileSize_ = static_cast<int32_t>(*range->total);
        if (fileSize_ - currentOffset_ < currentPartSize_) currentPartSize_ = fileSize_ - currentOffset_;
        platform::Log::write("File " + entryName_ + " has size " + std::to_string(fileSize_));
      } else if (*range->total != fileSize_) {
        return fail(badAnswer("the file's size changed"));
      }
    }
    // A shorter range passes here, but onFinish then refuses the part as short.
    if (range->last - range->first + 1 > currentPartSize_) return fail(badAnswer("a longer range than asked"));
    return;
  }
  if (response.status == 200) {
    // The whole file, whatever was asked.
    const auto length = response.expectedLength();
    if (fileSize_ == -1) {
      if (!length || *length > INT32_MAX) return fail(badAnswer("a whole answer without its length"));
      fileSize_ = static_cast<int32_t>(*length);
      platform::Log::write("File " + entryName_ + " has size " + std::to_string(fileSize_));
    } else if (length && *length != fileSize_) {
      return fail(badAnswer("the file's size changed"));
    }
    // Bytes already on disk are passed over, and the rest of the file becomes one part: at offset
    // 100 of 250, 100 bytes are skipped and 150 expected.
    skip_ = currentOffset_;
    currentPartSize_ = fileSize_ - currentOffset_;
    return;
  }
  fail(badAnswer("status " + std::to_string(response.status)));
}

void VFSFileDownload::onData(unsigned part, const std::string& piece) {
  if (part != part_ || canceled_) return;
  std::size_t from = 0;
  // The skip may span several pieces: with 100 to skip, a piece of 60 is dropped whole, then the
  // next of 80 loses 40 and has 40 written.
  if (skip_ > 0) {
    from = std::min<std::size_t>(piece.size(), static_cast<std::size_t>(skip_));
    skip_ -= static_cast<int32_t>(from);
  }
  const std::size_t count = piece.size() - from;
  if (count == 0) return;
  // Checked before writing, and in 64 bits so that the sum cannot overflow.
  if (static_cast<int64_t>(requestOffset_) + static_cast<int64_t>(count) > currentPartSize_)
    return fail(badAnswer("more bytes than asked"));
  if (fd_ < 0 && !makeLocalFile()) return fail({kCannotWriteToFile, "Could not open file " + downloadedFile_});
  const char* data = piece.data() + from;
  std::size_t left = count;
  // The place comes from both counters, 100 finished plus 40 in this part giving 140, and pwrite
  // does not depend on the file position. It may write less than asked, so `data`, `left` and `at`
  // move together.
  off_t at = static_cast<off_t>(currentOffset_) + requestOffset_;
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, data, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      platform::Log::write("Could not write " + std::to_string(left) + " bytes to file " + downloadedFile_ + ": " +
                           std::strerror(errno));
      return fail({kCannotWriteToFile, "Could not write to " + downloadedFile_});
    }
    data += n;
    left -= static_cast<std::size_t>(n);
    at += n;
  }
  // Advanced only when the whole piece is on disk, so progress does not count unwritten bytes.
  requestOffset_ += static_cast<int32_t>(count);
  if (auto d = delegate_.lock(); d && fileSize_ > 0)
    d->progress(*this, static_cast<float>((currentOffset_ + static_cast<int64_t>(requestOffset_)) * 100.0 / fileSize_));
}

void VFSFileDownload::onFinish(unsigned part) {
  if (part != part_ || canceled_) return;
  connection_.reset();
  // A connection that ends normally can still be short; a skip left over means the whole answer
  // stopped before reaching new bytes.
  if (requestOffset_ < currentPartSize_ || skip_ > 0) return fail(badAnswer("the part ended short"));
  currentOffset_ += requestOffset_;
  if (currentOffset_ < fileSize_) return startPart();
  // Closed before the delegate is told, so it receives a file that is no longer being written.
  closeFile();
  platform::Log::write("Download of file " + entryName_ + " complete");
  completeNow();
}

void VFSFileDownload::completeNow() {
  complete_ = true;
  if (auto d = delegate_.lock(); d && !canceled_) d->complete(*this);
}

bool VFSFileDownload::makeLocalFile() {
  if (downloadedFile_.empty()) return false;
  // O_NOFOLLOW makes the open fail if the name is a symbolic link.
  fd_ = ::open(downloadedFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd_ < 0) platform::Log::write("Could not open file " + downloadedFile_ + " for writing");
  return fd_ >= 0;
}

void VFSFileDownload::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void VFSFileDownload::fail(const platform::UrlError& error) {
  // The earlier state is kept so that the delegate hears of at most one failure. The cleanup comes
  // before the call, so downloadedFileAsUrl already gives none inside error().
  const bool wasCanceled = canceled_;
  canceled_ = true;
  ++part_;
  cleanup();
  if (wasCanceled) return;
  if (auto d = delegate_.lock()) d->error(*this, error);
}

void VFSFileDownload::cancel() {
  // The delegate is dropped first: after a cancel it gets neither an error nor a completion.
  delegate_.reset();
  canceled_ = true;
  ++part_;
  platform::Log::write("Canceled download of file: " + entryName_);
  cleanup();
}

void VFSFileDownload::cleanup() {
  if (connection_) connection_->cancel();
  connection_.reset();
  closeFile();
  if (!folder_.empty()) {
    platform::Log::write("deleting tmp file: " + downloadedFile_);
    if (!platform::FileManager::remove(folder_))
      platform::Log::write("Unable to delete file parent directory: " + folder_);
  }
  // Clearing the paths makes a repeated cleanup harmless and leaves the destructor nothing to
  // remove.
  folder_.clear();
  downloadedFile_.clear();
}

std::optional<platform::Url> VFSFileDownload::downloadedFileAsUrl() const {
  // The path is set as soon as the folder exists, so a value does not mean the download is
  // complete; after a failure or cancel there is none.
  if (downloadedFile_.empty()) return std::nullopt;
  return platform::Url::fileUrl(downloadedFile_);
}
