/*
 * Sends files queued in a database to a device, one row at a time. Database and file work runs on
 * the work queue from values copied on main, and its outcome is posted back to main through a weak
 * pointer. A pass goes from checkUploadStateForDeviceId through the choice of a row, the transfer
 * and the rename to finishRow, which deletes the row and asks for the next pass. An interrupted
 * pass goes through endPass and keeps its row. pass_ rises when a pass starts, in endPass and in
 * logout, so a late answer carrying an older number is ignored.
 */
#include "nas-app/transfer/UploadQueue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Url.h"

namespace {

void log(const std::string& line) { platform::Log::write(line); }

// Runs `task` on the main loop while `weak` lives.
template <typename F>
void onMain(const std::weak_ptr<UploadQueue>& weak, F task) {
  // The lock is taken when the task runs, not when it is posted, and the shared pointer keeps the
  // queue alive until the task returns.
  platform::DispatchQueue::main()->async([weak, task = std::move(task)]() mutable {
    if (const auto self = weak.lock()) task(*self);
  });
}

// The added "/" keeps a sibling out: "/a/Uploads2/x" is not inside "/a/Uploads". An empty
// directory is refused first, as its prefix would be "/" and match every absolute path.
bool isInside(const std::string& path, const std::string& directory) {
  return !directory.empty() && path.rfind(directory + "/", 0) == 0;
}

// The local path a file URL (or a plain path) names.
std::string localPathOf(const std::string& fileURL) {
  // A "file:" text that does not parse, or that yields no path, falls through and is returned
  // unchanged, like a plain path.
  if (fileURL.rfind("file:", 0) == 0)
    if (const auto url = platform::Url::parse(fileURL))
      if (const auto path = url->filePath()) return *path;
  return fileURL;
}

}  // namespace

// The observer is added here and not in the constructor, because a weak pointer to the queue
// exists only once a shared pointer owns it. The handler holds just that weak pointer, so its
// capture does not keep the queue alive.
std::shared_ptr<UploadQueue> UploadQueue::create(Host host) {
  std::shared_ptr<UploadQueue> queue(new UploadQueue(std::move(host)));
  std::weak_ptr<UploadQueue> weak = queue;
  queue->stopToken_ =
      queue->host_.state->center().observe(kStopProcessing, nullptr, queue, [weak](const platform::Notification&) {
        if (const auto self = weak.lock()) self->onStopProcessing();
      });
  return queue;
}

UploadQueue::UploadQueue(Host host) : host_(std::move(host)) {}

UploadQueue::~UploadQueue() {
  // The observer goes first, then a transfer still held is canceled, since nobody would be left to
  // take its result.
  host_.state->center().remove(stopToken_);
  if (fileUpload_) fileUpload_->cancel();
}

std::string UploadQueue::localized(const std::string& key) const { return host_.state->localized(key); }

// The name is put into the localized message, and the text is logged even when the host gave no
// notify function.
void UploadQueue::notify(const std::string& titleKey, const std::string& messageKey, const std::string& name) {
  const std::string title = localized(titleKey);
  const std::string message = platform::format(localized(messageKey), {name});
  log("Notification " + titleKey + ": " + message);
  if (host_.notify) host_.notify(title, message);
}

// ---- The database ----

void UploadQueue::prepareDatabase() {
  std::weak_ptr<UploadQueue> weak = weak_from_this();
  const std::string path = host_.databasePath;
  // If the database cannot be opened nothing is posted, so this call does not lead to
  // onDatabaseReady. The handle is released before main hears of it, ahead of the pass that may
  // start there.
  host_.workQueue->async([weak, path] {
    auto db = DbHelper::getDatabase(path);
    if (!db) return;
    DbHelper::setupUploadedFileTableForDatabase(*db);
    db.reset();
    onMain(weak, [](UploadQueue& self) { self.onDatabaseReady(); });
  });
}

void UploadQueue::onDatabaseReady() {
  // Set even when nobody is logged in: it records that the table was set up, not that a pass
  // began.
  databaseReady_ = true;
  if (host_.state->isUserLoggedIn() && !isUploadOn_) checkUploadStateForDeviceId(-1);
}

// ---- Queueing ----

void UploadQueue::addToUpload(const std::string& name, const std::string& path, const std::string& fileURL,
                              int64_t fileSize) {
  log("addToUpload for file:" + fileURL + " to path:" + path);
  const std::string local = localPathOf(fileURL);
  // A size of zero or less means unknown and is read from the file. A file whose size cannot be
  // read is reported to the user and leaves no row.
  if (fileSize <= 0) {
    const auto size = platform::FileManager::size(local);
    if (!size) {
      log("File does not exist! Upload not queued");
      notify("Upload_failed", "Upload_not_added_of", name);
      return;
    }
    fileSize = static_cast<int64_t>(*size);
    log("File " + local + " has size " + std::to_string(fileSize));
  }
  // Everything the work queue needs is read here, on main.
  const int deviceId = static_cast<int>(host_.state->openDeviceId());
  const std::string user = host_.state->userName();
  const std::string disk = host_.state->openDiskName();
  const std::string uploads = host_.uploadsDirectory;
  const std::string database = host_.databasePath;
  std::weak_ptr<UploadQueue> weak = weak_from_this();
  // The task works on copies alone, so a change of user, device or disk after this point does not
  // alter where the file goes.
  host_.workQueue->async([=] {
    std::optional<std::string> source = local;
    const bool copied = !isInside(local, uploads);
    if (copied) source = copyIntoUploads(uploads, local);
    // Without a source, as after a failed copy, the database is not opened, and the empty id leads
    // to the failure branch below.
    auto db = source ? DbHelper::getDatabase(database) : std::nullopt;
    const auto id =
        db ? DbHelper::insertUploadedFile(*db, *source, path, 0, static_cast<uint64_t>(fileSize), deviceId, user, disk)
           : std::nullopt;
    db.reset();
    if (!id) {
      // No row refers to the copy, so nothing would delete it later. A file that was already in
      // the uploads folder is left there.
      if (source && copied) platform::FileManager::remove(*source);
      onMain(weak, [name](UploadQueue& self) { self.notify("Upload_failed", "Upload_not_added_of", name); });
      return;
    }
    log("File upload successfully queued");
    // The check uses the device captured at queueing time. If a pass is running it only leaves a
    // mark in triggeredMeanwhile_, and the row waits for a later pass.
    onMain(weak, [name, deviceId](UploadQueue& self) {
      self.notify("Upload_added", "Upload_added_of", name);
      self.checkUploadStateForDeviceId(deviceId);
    });
  });
}

std::optional<std::string> UploadQueue::writeIntoUploads(const std::string& directory, const std::string& bytes) {
  if (!platform::FileManager::makeDirectory(directory)) return std::nullopt;
  const auto file = platform::FileManager::makeTempFile(directory + "/upload.");
  if (!file) return std::nullopt;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // A write may take fewer bytes than offered, so the loop goes on from `written`: 100 bytes may
    // go as 60 and then 40. An interrupted call is simply repeated.
    const ssize_t n = ::write(file->fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = written == bytes.size() && ::close(file->fd) == 0;
  if (!ok) platform::FileManager::remove(file->path);
  return ok ? std::optional<std::string>(file->path) : std::nullopt;
}

std::optional<std::string> UploadQueue::copyIntoUploads(const std::string& directory, const std::string& from) {
  // The source is opened before anything is created, so an unreadable one leaves neither a
  // directory nor a temporary file behind.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::nullopt;
  std::optional<std::string> result;
  if (platform::FileManager::makeDirectory(directory)) {
    if (const auto file = platform::FileManager::makeTempFile(directory + "/upload.")) {
      bool ok = true;
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Zero is the end of the source and a good copy; a negative count is a read error and
          // the partial copy is removed below.
          ok = n == 0;
          break;
        }
        // Writes the whole block before the next read, since one write may accept only part of it.
        for (ssize_t done = 0; ok && done < n;) {
          const ssize_t w = ::write(file->fd, buffer + done, static_cast<std::size_t>(n - done));
          if (w < 0 && errno == EINTR) continue;
          ok = w > 0;
          if (ok) done += w;
        }
        if (!ok) break;
      }
      // close stands on the left of && so that it runs after a failed copy too. Its own failure
      // also spoils the copy, as a write error may be reported only then.
      ok = ::close(file->fd) == 0 && ok;
      if (ok)
        result = file->path;
      else
        platform::FileManager::remove(file->path);
    }
  }
  ::close(in);
  return result;
}

// ---- Passes ----

void UploadQueue::checkUploadStateForDeviceId(int deviceId) {
  // Only a trigger that meets a running pass is remembered; one that comes while nobody is logged
  // in is dropped.
  if (!host_.state->isUserLoggedIn() || isUploadOn_) {
    if (isUploadOn_) triggeredMeanwhile_ = true;
    log("Upload is on");
    return;
  }
  // The flag is cleared before the rows are read, so that a later true means a trigger came during
  // this very pass. The new pass_ makes answers meant for earlier passes stale.
  isUploadOn_ = true;
  triggeredMeanwhile_ = false;
  ++pass_;
  // A paused transfer takes precedence over `deviceId`. It resumes only if its user is still the
  // one logged in and its device is active; otherwise it is canceled and a row is chosen afresh,
  // while its own row stays in the database.
  if (fileUpload_ && fileUpload_->suspended() && current_) {
    if (current_->user == host_.state->userName() && host_.state->isDeviceActive(current_->deviceId)) {
      log("Resuming uploadId=" + std::to_string(current_->id));
      fileUpload_->resume();
      return;
    }
    fileUpload_->cancel();
  }
  fileUpload_.reset();
  current_.reset();
  processUploadForDeviceId(deviceId);
}

void UploadQueue::processUploadForDeviceId(int deviceId) {
  // Users and devices are read on main and copied into the task, which must not touch the shared
  // state.
  const std::set<int> active = host_.state->activeDeviceIds();
  const std::string user = host_.state->userName();
  const std::string database = host_.databasePath;
  const unsigned pass = pass_;
  std::weak_ptr<UploadQueue> weak = weak_from_this();
  host_.workQueue->async([=] {
    auto db = DbHelper::getDatabase(database);
    // No value means the read failed, an empty list that nothing waits; the two end the pass
    // differently below.
    const auto rows = db ? DbHelper::selectUploadedFile(*db, user, deviceId) : std::nullopt;
    db.reset();
    std::optional<UploadedFile> next;
    if (rows)
      for (const auto& row : *rows)
        if (active.count(row.deviceId)) {
          next = row;
          break;
        }
    onMain(weak, [=](UploadQueue& self) {
      // A pause, a logout or a newer pass since the read has changed pass_, and this choice must
      // not start a transfer then.
      if (pass != self.pass_) return;
      if (!rows) return self.endPass("Failed to read the queue");
      if (!next) {
        // A file may have been queued after the rows were read. The repeat covers all devices and
        // clears the flag when it starts, so it does not loop unless another trigger arrives.
        const bool again = self.triggeredMeanwhile_;
        self.endPass("No file to upload for user=" + user);
        if (again) self.checkUploadStateForDeviceId(-1);
        return;
      }
      self.initUploadWithData(*next);
    });
  });
}

std::optional<std::string> UploadQueue::targetUrl(const UploadedFile& row) const {
  // The device is asked again for each use, so the rename gets the address of that moment and not
  // the one the transfer began with. Disk "Disk" and url "/Photos/.a.jpg" add
  // "/Disk/Photos/.a.jpg" to the device URL; the row's url is joined as stored, without escaping
  // it again.
  const auto device = host_.state->getUrlOfDevice(row.deviceId);
  if (!device) return std::nullopt;
  return *device + "/" + REST::escapeName(row.diskName) + row.url;
}

void UploadQueue::initUploadWithData(const UploadedFile& row) {
  const auto target = targetUrl(row);
  if (!target) return endPass("Upload failed. Device not found or not active");
  log("File to upload: id=" + std::to_string(row.id) + ", source=" + row.source + ", url=" + row.url +
      ", size=" + std::to_string(row.size) + ", sent=" + std::to_string(row.sent) + ", user=" + row.user +
      ", deviceId=" + std::to_string(row.deviceId) + ", diskName=" + row.diskName);
  // Set before either branch: renameUploaded reads it, and the transfer's callbacks are ignored
  // without it.
  current_ = row;
  // The size test keeps an empty file out of this shortcut: with size 0 and sent 0 it would pass
  // for fully sent and be renamed without a transfer. A row with size 500 and sent 500 goes
  // straight to the rename.
  if (row.size > 0 && row.sent >= row.size) return renameUploaded();
  // Stored before start, because progress, complete and error ignore a transfer that is not
  // fileUpload_.
  fileUpload_ = VFSFileUpload::make(*target, row.source, weak_from_this(), row.id, row.sent, row.size, row.diskName);
  fileUpload_->start();
}

void UploadQueue::progress(VFSFileUpload& upload, int64_t sent) {
  // A transfer that was replaced or dropped may still report; comparing addresses keeps its count
  // from being written to another row.
  if (&upload != fileUpload_.get() || !current_) return;
  log("handleUploadProgress for uploadId=" + std::to_string(current_->id) + " sent=" + std::to_string(sent));
  current_->sent = sent;
  const std::string database = host_.databasePath;
  const int64_t id = current_->id;
  // Saves the count so that a later pass, even in a new process, can hand it to the transfer as
  // its starting point.
  host_.workQueue->async([database, id, sent] {
    if (auto db = DbHelper::getDatabase(database)) DbHelper::updateUploadedFile(*db, id, sent);
  });
}

void UploadQueue::complete(VFSFileUpload& upload, const std::string& /*name*/) {
  if (&upload != fileUpload_.get() || !current_) return;
  log("Upload complete");
  // With fileUpload_ empty and current_ still set, the queue is in its rename stage;
  // onStopProcessing and didEnterBackground recognize it by this pair.
  fileUpload_.reset();
  renameUploaded();
}

void UploadQueue::error(VFSFileUpload& upload, const UploadFailure& reason, const std::string& /*name*/) {
  if (&upload != fileUpload_.get() || !current_) return;
  // Dropped before the choice below, so that endPass finds no transfer and clears current_ as
  // well.
  fileUpload_.reset();
  log("Upload error: " + reason.text + " (" + std::to_string(reason.status) + ")");
  if (reason.permanent)
    failRow("the device refused the file or it cannot be read");
  else
    endPass("Upload interrupted; the row waits for the next pass");
}

// ---- The final rename ----

std::optional<std::string> UploadQueue::finalPathFor(const std::string& rowUrl) {
  const auto slash = rowUrl.rfind('/');
  // Refuses a url without a slash, one that ends in a slash, and one whose last part does not
  // begin with a dot. For "/Docs/.b.txt" the slash is at 5: "/Docs/" is kept and the rest is taken
  // from index 7, "b.txt".
  if (slash == std::string::npos || slash + 2 > rowUrl.size() || rowUrl[slash + 1] != '.') return std::nullopt;
  return rowUrl.substr(0, slash + 1) + rowUrl.substr(slash + 2);
}

void UploadQueue::renameUploaded() {
  const UploadedFile row = *current_;
  const auto finalPath = finalPathFor(row.url);
  if (!finalPath) return failRow("the target is not a hidden name");
  const auto target = targetUrl(row);
  if (!target) return endPass("Upload failed. Device not found or not active");
  std::weak_ptr<UploadQueue> weak = weak_from_this();
  const unsigned pass = pass_;
  // The source is a full URL and the new name a path inside the disk. A reply that comes after
  // logout, or once another pass has begun, fails the pass check and changes nothing.
  host_.state->rest().renameFileWithUrl(*target, *finalPath, weak,
                                         [weak, pass](const REST::Reply& reply, const std::any&) {
                                           const auto self = weak.lock();
                                           if (self && pass == self->pass_) self->renameFileUploadResult(reply);
                                         });
}

void UploadQueue::renameFileUploadResult(const REST::Reply& reply) {
  if (!current_) return;
  // A missing reply, or one without "hc", counts as 0 and so as a passing failure: 200 finishes
  // the row, 404 fails it for good, while 0 or 500 leaves it for another pass.
  const int64_t hc = reply ? reply->getInt("hc").value_or(0) : 0;
  if (hc == 200) return finishRow(true);
  if (!reply) {
    log("renameFileUploadResult: FAILURE");
  } else {
    log("Rename failed error=" + reply->getString("error").value_or(reply->toJson()));
  }
  // The hidden file is gone, or the device refuses the name: nothing left
  // to rename. Anything else may work at the next pass.
  if (hc >= 400 && hc < 500) return failRow("the rename was refused");
  endPass("The rename waits for the next pass");
}

// ---- Ends of a row and of a pass ----

void UploadQueue::failRow(const std::string& why) {
  log("handleUploadError for uploadId=" + std::to_string(current_->id) + ": " + why);
  // The removal is requested before finishRow, which clears the current_ that the URL is built
  // from. Its result is only logged: the row goes whether or not the hidden file could be removed,
  // or the device even had a URL.
  if (const auto target = targetUrl(*current_)) {
    host_.state->rest().removeFileWithUrl(*target, weak_from_this(), [](const REST::Reply& reply, const std::any&) {
      const int64_t hc = reply ? reply->getInt("hc").value_or(0) : 0;
      log(!reply      ? "removeFileUploadResult: FAILURE"
          : hc == 200 ? "Remove success"
                      : "Remove failed error=" + reply->getString("error").value_or(""));
    });
  }
  finishRow(false);
}

void UploadQueue::finishRow(bool success) {
  // A copy, since current_ is cleared below while the work queue still needs the row's id and
  // source.
  const UploadedFile row = *current_;
  // The user sees the final name unescaped: "/Photos/.a%20b.jpg" is shown as "a b.jpg". If the
  // text cannot be unescaped, the stored url is used as it is.
  const std::string shown = platform::Url::unescape(finalPathFor(row.url).value_or(row.url)).value_or(row.url);
  const std::string name = shown.substr(shown.rfind('/') + 1);
  if (success) {
    log("handleUploadComplete for uploadId=" + std::to_string(row.id) + " name=" + name);
    notify("Upload_success", "Upload_complete_of", name);
    // The folder's screen, when it is on screen, reads its listing again.
    const std::string folder = row.url.substr(0, row.url.rfind('/') == std::string::npos ? 0 : row.url.rfind('/'));
    // The path is the url up to its last slash: "/Photos" for "/Photos/.a.jpg", and empty for
    // "/.x" at the top of the disk.
    host_.state->center().post(
        kFileListChanged, nullptr,
        {{"path", folder}, {kUploadDeviceKey, std::to_string(row.deviceId)}, {kUploadDiskKey, row.diskName}});
  } else {
    notify("Upload_failed", "Upload_failed_of", name);
  }
  // isUploadOn_ stays true until the deletion is answered, so no new pass can read the row before
  // it is gone. A pause in that time ends the pass, but the deletion still runs.
  current_.reset();
  const std::string database = host_.databasePath;
  const std::string uploads = host_.uploadsDirectory;
  const unsigned pass = pass_;
  std::weak_ptr<UploadQueue> weak = weak_from_this();
  host_.workQueue->async([=] {
    auto db = DbHelper::getDatabase(database);
    // The row goes before the file, so a failed deletion does not leave a row whose source this
    // step removed.
    const bool deleted = db && DbHelper::deleteUploadedFile(*db, row.id);
    db.reset();
    // Only the queue's own copies are removed.
    if (deleted && isInside(row.source, uploads)) platform::FileManager::remove(row.source);
    onMain(weak, [pass, deleted](UploadQueue& self) {
      if (pass != self.pass_) return;
      self.endPass(deleted ? "Row done" : "The row could not be removed");
      // Goes on only after a real deletion; otherwise the next pass could pick the same row again
      // and repeat without end.
      if (deleted) self.checkUploadStateForDeviceId(-1);
    });
  });
}

void UploadQueue::endPass(const std::string& why) {
  log(why);
  // Makes the answers still on their way to this pass stale.
  ++pass_;
  isUploadOn_ = false;
  // A suspended transfer keeps both its object and current_, which the next check needs to resume
  // it. Whatever else is held is canceled and cleared.
  if (!fileUpload_ || !fileUpload_->suspended()) {
    if (fileUpload_) fileUpload_->cancel();
    fileUpload_.reset();
    current_.reset();
  }
}

void UploadQueue::onStopProcessing() {
  if (fileUpload_ && !fileUpload_->canceled()) {
    // The transfer is told first, since endPass keeps it only if it is suspended by then.
    fileUpload_->onStopProcessing();
    return endPass("Upload paused");
  }
  // A rename in flight finishes; a pass still choosing its row stops.
  if (isUploadOn_ && !current_) endPass("Upload paused before its transfer");
}

void UploadQueue::didEnterBackground() {
  if (!fileUpload_ && current_) {
    // A rename in flight: its answer still decides.
    isUploadOn_ = false;
    // endPass is avoided here because it would raise pass_ and clear current_, and the rename's
    // reply would then be ignored.
    return;
  }
  if (isUploadOn_) endPass("Upload stopped for the background");
}

void UploadQueue::logout() {
  // Unlike endPass this drops a suspended transfer too, so nothing of the old user is left to
  // resume. The database is not touched.
  if (fileUpload_) fileUpload_->cancel();
  fileUpload_.reset();
  current_.reset();
  ++pass_;
  isUploadOn_ = false;
}
