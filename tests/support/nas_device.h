// The simulated storage device of a running HomeNet, as tests see it.
//
// The device (testbed-device) serves its folder: a copy of the scenario's
// "_folder" made at start (the source tree is never written), or an empty
// folder when the scenario gives none. The top-level folders are the disks:
// device path "/Disk1/a b.jpg" is <folder>/Disk1/a b.jpg. Tests put files
// there and compare bytes with what arrived (folder(), pathOf()).
//
// Requests, in the device's dialect. The whole path is percent-decoded (%2F
// too); a path with a "." or ".." segment, a NUL or a control byte gets 400;
// a missing entry 404. "action" (absent: "read") is compared as sent.
//   GET  read       file: bytes, 200 (whole) or 206 with Content-Range for a
//                   "Range: bytes=a-b|a-|-n", else the "RANGE=" cookie of the
//                   one Cookie header (entries joined by ", " or ";");
//                   unsatisfiable: 416 "Content-Range: bytes */size".
//                   Folder: {"entries": [{"n","l","t","s","b","m","nl","at",
//                   "mt","ct"}]}, t 4 folder, 8 file; "/" lists the disks (t 6).
//   GET  thumbnail  the bytes of <folder>/.thumbnails/<path> (ranges as read);
//                   404 when there is none. ".thumbnails" is no disk.
//   GET  props      one entry object as in a listing, "n" its name.
//   GET  statvfs    {"bsize","frsize","blocks","bfree","bavail","files",
//                   "ffree","namemax"} of the folder's file system.
//   GET  mkdir | unlink | rmdir (recursive=1: with contents) |
//        rename (to=<path on the same disk>, replace=1 to overwrite)
//                   200 with {"hc": 200 done | 404 missing | 409 exists or
//                   not empty | 400 bad "to" | 500 other}.
//   GET/POST create an empty file (an existing one is truncated): {"hc":...}.
//   POST/PUT write  the body at "offset" (decimal; absent 0); the file is
//                   made when missing: {"hc":...}.
//   other actions   400. Every JSON answer has a Content-Length.
// The generated paths of the minimal device (/bytes/<n>, /chunked/<n>,
// /stream/<n>, /echo; homenet.h) still answer as before.
//
// Log. One entry per request read, in arrival order, with the raw target and
// every header as sent (so Range, Cookie, Connection, Expect and the number of
// Host headers can be checked); logLine() renders one as text:
//   <method> <target>\trange: <v>\tcookie: <v>\tconnection: <v>\texpect: <v>\thosts: <n>\tstatus: <n>
// with "-" for an absent header. It is the tests' count of requests that
// reached the device.
//
// Knobs (setKnobs) act on requests read from then on; each call replaces
// all of them, a default NasDeviceKnobs restores normal answers.
#ifndef TESTS_SUPPORT_NAS_DEVICE_H_
#define TESTS_SUPPORT_NAS_DEVICE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/homenet.h"

namespace testsupport {

// A canned answer for one device path.
struct NasDeviceReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";  // "" sends none
};

struct NasDeviceKnobs {
  // The faults act on requests whose decoded path is faultPath; "":
  // every request.
  std::string faultPath;
  // Reads and JSON answers go chunked, without Content-Length.
  bool chunked = false;
  // The connection is closed once the request is read; no status line.
  bool closeBeforeStatus = false;
  // Reads: the head announces the whole length, half the body follows, then
  // the connection closes.
  bool closeMidBody = false;
  // Ranged reads carry no Content-Range header but
  // "Set-Cookie: CONTENT_RANGE=bytes a-b/size; Path=/".
  bool contentRangeCookie = false;
  // Added to the "mt" of "props" answers: the entry seems changed.
  int64_t mtOffset = 0;
  // "props" answers without "mt".
  bool propsWithoutMt = false;
  // Ranged reads: "whole" answers 200 with every byte, "shifted" 206 for
  // the range one byte further on (labelled so); "" as asked.
  std::string rangeAnswer;
  // Canned answers by decoded path (any method and action), before anything
  // else (the faults above still apply).
  std::map<std::string, NasDeviceReply> replies;
};

// A view of one device of a running HomeNet; cheap to make, holds no state.
class NasDevice {
 public:
  NasDevice(const HomeNet& net, uint32_t id) : net_(net), id_(id) {}

  int port() const;
  // "http://127.0.0.1:<port>" followed by target.
  std::string url(const std::string& target) const;
  // The folder the device serves.
  std::string folder() const;
  // Where a (decoded) device path lives: folder() + devicePath.
  std::string pathOf(const std::string& devicePath) const;
  // Writes a file below the folder, making its parent folders.
  bool putFile(const std::string& devicePath, const std::string& bytes) const;
  bool putThumbnail(const std::string& devicePath, const std::string& bytes) const;
  // The whole file; false when it cannot be read.
  bool readFile(const std::string& devicePath, std::string* bytes) const;

  std::vector<HomeNetRequest> requests() const;
  std::vector<std::string> logLines() const;
  static std::string logLine(const HomeNetRequest& request);
  bool clearLog() const;
  // Polls until the log holds at least count requests (generous bound).
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  bool setKnobs(const NasDeviceKnobs& knobs) const;
  // Connections that carried a request and are still open; -1 when the
  // device could not be asked.
  int openConnections() const;

 private:
  const HomeNet& net_;
  uint32_t id_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_NAS_DEVICE_H_
