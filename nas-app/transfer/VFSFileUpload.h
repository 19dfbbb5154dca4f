// One file sent to a device's local server under its hidden name: a create
// request for a new file (or a props request when resuming), then POST
// writes of at most kPartSize bytes at increasing offsets, one at a time.
// It never renames nor deletes anything: the upload queue decides what a
// finished or failed transfer means for the row, the local file and the
// device.
//
// Invariants (main thread only):
// - A request counts only once its reply has finished loading with a 2xx
//   status and, when the body is a JSON object with "hc", hc 200. Only then
//   does the next request start; acknowledged() grows only then.
// - Resuming at sent > 0 first asks "?action=props": a missing file or one
//   shorter than sent restarts at 0 with a create; otherwise the writes go
//   on at sent. Nothing already acknowledged is written again but the part
//   in flight when the transfer was paused.
// - A read that does not give the whole part (the source missing, cut
//   short, unreadable) is a permanent failure; unread bytes are never sent.
// - Failures are transient (no answer, time-out, cut-off reply, 5xx or hc
//   5xx) or permanent (4xx or hc 4xx, the local file); the delegate hears
//   complete or error at most once, and nothing after cancel or a pause.
// - A pause (onStopProcessing, which the queue calls on kStopProcessing)
//   drops the request in flight and reports nothing more; resume() starts
//   again from acknowledged() with a props check.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/UrlConnection.h"
#include "platform/UrlError.h"

class VFSFileUpload;

// Why a transfer ended without its last byte acknowledged.
struct UploadFailure {
  // False: worth trying again later (the device or the way to it failed).
  bool permanent = false;
  // The HTTP status or the device's hc; 0 when none came.
  int status = 0;
  platform::UrlError error;  // code 0 when the failure is not the connection's
  std::string text;          // for logs
};

class VFSFileUploadDelegate {
 public:
  virtual ~VFSFileUploadDelegate() = default;
  // The device acknowledged every byte before `sent`.
  virtual void progress(VFSFileUpload& /*upload*/, int64_t /*sent*/) {}
  // Every byte acknowledged; name is the target's last (hidden) component.
  virtual void complete(VFSFileUpload& /*upload*/, const std::string& /*name*/) {}
  virtual void error(VFSFileUpload& /*upload*/, const UploadFailure& /*reason*/, const std::string& /*name*/) {}
};

class VFSFileUpload : public std::enable_shared_from_this<VFSFileUpload> {
 public:
  static constexpr int64_t kPartSize = 64000;
  static constexpr const char* kContentType = "application/octetstream";

  // Makes and starts a transfer of the local file `filePath` to `url` (the
  // device URL, "/", the escaped disk name and the row's url), `sent`
  // bytes of `fileSize` already acknowledged.
  static std::shared_ptr<VFSFileUpload> create(const std::string& url, const std::string& filePath,
                                               std::weak_ptr<VFSFileUploadDelegate> delegate, int64_t uploadId,
                                               int64_t sent, int64_t fileSize, const std::string& diskName);
  // The same without starting it: an owner that must know the transfer
  // before its first news (a failure may be told at once) calls start().
  static std::shared_ptr<VFSFileUpload> make(const std::string& url, const std::string& filePath,
                                             std::weak_ptr<VFSFileUploadDelegate> delegate, int64_t uploadId,
                                             int64_t sent, int64_t fileSize, const std::string& diskName);
  // Sends the first request (create, or props when resuming).
  void start();
  ~VFSFileUpload();
  VFSFileUpload(const VFSFileUpload&) = delete;
  VFSFileUpload& operator=(const VFSFileUpload&) = delete;

  // Stops for good; nothing more is sent or reported.
  void cancel();
  // Pauses: drops the request in flight, reports nothing.
  void onStopProcessing();
  // Continues a paused transfer from acknowledged(), props check first.
  void resume();

  const std::string& url() const { return url_; }
  const std::string& uploadedFile() const { return filePath_; }
  const std::string& diskName() const { return diskName_; }
  int64_t uploadId() const { return uploadId_; }
  int64_t fileSize() const { return fileSize_; }
  int64_t acknowledged() const { return currentOffset_; }
  bool canceled() const { return canceled_; }
  bool suspended() const { return suspended_; }
  // The last component of url(): the hidden name.
  std::string name() const;

 private:
  enum class Step { kProps, kCreate, kWrite };

  VFSFileUpload(std::string url, std::string filePath, std::weak_ptr<VFSFileUploadDelegate> delegate, int64_t uploadId,
                int64_t sent, int64_t fileSize, std::string diskName);
  // Starts the request of `step` to url() + `query`.
  void send(Step step, const std::string& query, std::string body = {});
  void onFinished(Step step, int status, const std::string& body);
  void sendCurrentPart();
  void fail(UploadFailure failure);
  void stopConnection();

  const std::string url_;
  const std::string filePath_;
  const std::weak_ptr<VFSFileUploadDelegate> delegate_;
  const int64_t uploadId_;
  const int64_t fileSize_;
  const std::string diskName_;
  std::shared_ptr<platform::UrlConnection> connection_;
  unsigned attempt_ = 0;         // which connection's news count
  int64_t currentOffset_ = 0;    // bytes acknowledged
  int64_t currentPartSize_ = 0;  // bytes of the write in flight
  bool canceled_ = false;
  bool suspended_ = false;
};
