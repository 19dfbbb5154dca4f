// One file (or one miniature) copied from a device's local server into a
// private temporary folder, in ranged GET requests of at most kPartSize
// bytes, one after the other on the main loop.
//
// Invariants (main thread only):
// - Only 200 and 206 answers count. A 206 must say (Content-Range) that it
//   starts at the offset asked and, when the size is known, that the file
//   has that size; a 200 is the whole file, whose bytes before the offset
//   asked are skipped. A part that ends short of what was asked, carries
//   more than asked, or any other answer fails the download.
// - News of a connection that was replaced or canceled is ignored.
// - A size of 0 completes (from the loop, after create returned) with an
//   empty file; no request is sent.
// - The local file is <tmp>/<private mkdtemp folder>/<localNameFor(name)>:
//   it never lies outside its own folder. A failure or cancel removes the
//   file and its folder; a local write failure is a failure.
// - The delegate (held weakly) hears complete or error at most once, and
//   nothing after cancel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Url.h"
#include "platform/UrlConnection.h"
#include "platform/UrlError.h"
#include "platform/ui/IndexPath.h"

class VFSFileDownload;

class VFSFileDownloadDelegate {
 public:
  virtual ~VFSFileDownloadDelegate() = default;
  // procent: 0 to 100.
  virtual void progress(VFSFileDownload& /*download*/, float /*procent*/) {}
  virtual void complete(VFSFileDownload& /*download*/) {}
  virtual void error(VFSFileDownload& /*download*/, const platform::UrlError& /*reason*/) {}
};

class VFSFileDownload : public std::enable_shared_from_this<VFSFileDownload> {
 public:
  static constexpr int32_t kPartSize = 64000;
  // The error code of a failing local write (the file cannot be written).
  static constexpr int kCannotWriteToFile = -3003;
  // The answer broke the rules above (status, range, length).
  static constexpr int kBadAnswer = platform::UrlError::kBadServerResponse;

  // A download not started yet (a miniature sets its index path first).
  VFSFileDownload() = default;
  ~VFSFileDownload();
  VFSFileDownload(const VFSFileDownload&) = delete;
  VFSFileDownload& operator=(const VFSFileDownload&) = delete;

  // Makes and starts a download of `url` (fileSize -1: unknown) named
  // `entryName`, into a new folder below `tmpDirectory`.
  static std::shared_ptr<VFSFileDownload> create(const std::string& url, int32_t fileSize, const std::string& entryName,
                                                 const std::string& tmpDirectory,
                                                 std::weak_ptr<VFSFileDownloadDelegate> delegate,
                                                 std::optional<platform::IndexPath> indexPath = std::nullopt);
  // Starts a download made with the default constructor (once).
  void setupRequest(const std::string& url, int32_t fileSize, const std::string& entryName,
                    const std::string& tmpDirectory, std::weak_ptr<VFSFileDownloadDelegate> delegate);

  // Stops the transfer, forgets the delegate and removes the local file
  // and its folder; nothing is reported.
  void cancel();
  // Removes the local file and its folder and drops the connection.
  void cleanup();

  // The local file's URL; none before there is one.
  std::optional<platform::Url> downloadedFileAsUrl() const;
  const std::string& downloadedFile() const { return downloadedFile_; }
  // The private folder holding downloadedFile; "" when none.
  const std::string& folder() const { return folder_; }
  bool canceled() const { return canceled_; }
  bool isComplete() const { return complete_; }
  int32_t fileSize() const { return fileSize_; }
  const std::string& entryName() const { return entryName_; }
  const std::optional<platform::IndexPath>& indexPath() const { return indexPath_; }
  void setIndexPath(std::optional<platform::IndexPath> indexPath) { indexPath_ = std::move(indexPath); }
  std::shared_ptr<VFSFileDownloadDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VFSFileDownloadDelegate> delegate) { delegate_ = std::move(delegate); }

  // The name the local file gets: the last "/" component without NULs;
  // "", "." and ".." become "file".
  static std::string localNameFor(const std::string& entryName);

 private:
  void startPart();
  void onResponse(unsigned part, const platform::UrlResponse& response);
  void onData(unsigned part, const std::string& piece);
  void onFinish(unsigned part);
  void fail(const platform::UrlError& error);
  void completeNow();
  bool makeLocalFile();
  void closeFile();

  std::string url_;
  std::string entryName_;
  std::optional<platform::IndexPath> indexPath_;
  std::weak_ptr<VFSFileDownloadDelegate> delegate_;
  std::shared_ptr<platform::UrlConnection> connection_;
  unsigned part_ = 0;  // which connection's news count
  int32_t fileSize_ = -1;
  int32_t currentOffset_ = 0;
  int32_t requestOffset_ = 0;
  int32_t currentPartSize_ = 0;
  int32_t skip_ = 0;  // bytes of a whole-file answer before the offset asked
  bool started_ = false;
  bool canceled_ = false;
  bool complete_ = false;
  std::string folder_;
  std::string downloadedFile_;
  int fd_ = -1;
};
