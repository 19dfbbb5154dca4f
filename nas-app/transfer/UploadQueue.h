// The persistent upload queue the application delegate owns: files to send
// are rows of the database (DbHelper), sent one at a time, oldest first,
// each by a VFSFileUpload under a hidden name, then renamed to their final
// name. Rows outlive the process; a pass picks the first row of the
// logged-in user whose device is active.
//
// Invariants:
// - isUploadOn (a pass runs) is read and written on main only, and never
//   sticks: a pause, a transient failure, a missing device URL, a database
//   failure, logout and every other early end of a pass clear it.
// - The work queue never reads the shared state: device, user and disk are captured
//   on main when a file is queued, a pass gets a snapshot of the active
//   devices. No user is NULL: without a service login it is "".
// - A row and its local file stay until the device confirmed the final
//   rename ("hc" 200) or the row failed for good (a 4xx, a local source
//   that cannot be read, a hidden file missing at the rename). A transient
//   failure keeps the row, its sent and the file, ends the pass and waits
//   for the next trigger. sent counts only acknowledged bytes; a row with
//   sent >= size goes straight to the rename.
// - Local files live in the uploads folder; a file queued from elsewhere is
//   copied there first, so the queue deletes only its own copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/DispatchQueue.h"
#include "nas-app/transfer/DbHelper.h"
#include "nas-app/transfer/UploadSession.h"
#include "nas-app/transfer/VFSFileUpload.h"

class UploadQueue : public VFSFileUploadDelegate, public std::enable_shared_from_this<UploadQueue> {
 public:
  struct Host {
    // The shared state, as the queue reads it.
    std::shared_ptr<UploadSession> state;
    std::shared_ptr<platform::DispatchQueue> workQueue;
    std::string databasePath;      // "stel.sqlite" in Documents
    std::string uploadsDirectory;  // Library/Uploads
    // showNotificationWithTitle(title, message), main thread.
    std::function<void(const std::string& title, const std::string& message)> notify;
  };

  static std::shared_ptr<UploadQueue> create(Host host);
  ~UploadQueue() override;
  UploadQueue(const UploadQueue&) = delete;
  UploadQueue& operator=(const UploadQueue&) = delete;

  // Queues the database's preparation; onDatabaseReady follows on main.
  void prepareDatabase();
  // Starts a pass when the user is logged in and none runs.
  void onDatabaseReady();

  // Queues `fileURL` (a file URL or path; fileSize 0: read from the file)
  // as `name` at `path` (the folder path inside the current disk, "/." and
  // the escaped name) on the current device and disk, for the current user.
  void addToUpload(const std::string& name, const std::string& path, const std::string& fileURL, int64_t fileSize);
  // Unless a pass runs: resumes the paused transfer, or starts a pass over
  // the rows of `deviceId` (-1: every device).
  void checkUploadStateForDeviceId(int deviceId);
  // The application goes to the background: the pass ends, the row stays.
  void didEnterBackground();
  // kStopProcessing: the transfer pauses (its row keeps its sent) and the
  // pass ends.
  void onStopProcessing();
  // Logout: the transfer is canceled, its row kept, the pass ended.
  void logout();

  bool isUploadOn() const { return isUploadOn_; }
  bool databaseReady() const { return databaseReady_; }
  const std::shared_ptr<VFSFileUpload>& fileUpload() const { return fileUpload_; }
  const std::string& uploadsDirectory() const { return host_.uploadsDirectory; }

  // VFSFileUploadDelegate.
  void progress(VFSFileUpload& upload, int64_t sent) override;
  void complete(VFSFileUpload& upload, const std::string& name) override;
  void error(VFSFileUpload& upload, const UploadFailure& reason, const std::string& name) override;

  // The rename target of a row's url: its folder and the final (escaped)
  // name, the hidden name without its leading ".": "/Photos/.a%20b.jpg"
  // gives "/Photos/a%20b.jpg", "/.x" gives "/x". None for a url whose
  // last component is not hidden.
  static std::optional<std::string> finalPathFor(const std::string& rowUrl);
  // A new file in `directory` (made when missing) holding `bytes`, or a copy
  // of `from`; its path, or none.
  static std::optional<std::string> writeIntoUploads(const std::string& directory, const std::string& bytes);
  static std::optional<std::string> copyIntoUploads(const std::string& directory, const std::string& from);

 private:
  explicit UploadQueue(Host host);
  void processUploadForDeviceId(int deviceId);
  void initUploadWithData(const UploadedFile& row);
  // The row's file on the device: device URL, "/", escaped disk, row url;
  // none when the device is unknown or not active.
  std::optional<std::string> targetUrl(const UploadedFile& row) const;
  // Every byte of current_ is on the device: give it its final name.
  void renameUploaded();
  void renameFileUploadResult(const REST::Reply& reply);
  // current_ failed for good: its hidden file is unlinked, then finishRow.
  void failRow(const std::string& why);
  // current_ is done (renamed) or failed: notification, the row and its
  // local file go, then the next pass.
  void finishRow(bool success);
  // The pass ends with the row kept (a paused transfer is kept to resume).
  void endPass(const std::string& why);
  std::string localized(const std::string& key) const;
  void notify(const std::string& titleKey, const std::string& messageKey, const std::string& name);

  const Host host_;
  platform::NotificationCenter::Token stopToken_ = 0;
  bool isUploadOn_ = false;
  // A trigger came while a pass was choosing its row: a pass that then finds
  // nothing looks again, as its choice may predate the news.
  bool triggeredMeanwhile_ = false;
  bool databaseReady_ = false;
  // Counts passes; news for an older pass (a late reply) is dropped.
  unsigned pass_ = 0;
  std::shared_ptr<VFSFileUpload> fileUpload_;
  // The row the current transfer or rename is for.
  std::optional<UploadedFile> current_;
};
