// How the simulated camera answers, set as one JSON object that replaces the
// previous knobs (tests/support/camera_server.h); absent members keep their
// defaults. The configuration's "knobs" are the first ones.
//
// Access:    "auth": "none" | "basic" | "digest"  (default "none")
// Stream:    "boundary" (default "frame"), "boundaryDashes" (the Content-Type
//            parameter carries the "--" of the delimiter lines),
//            "boundaryQuoted", "boundaryParams" (text after the parameter,
//            e.g. ";x=y"), "preamble" (bytes before the first delimiter),
//            "crlfBeforeBoundary" (default true), "headerCase": "canonical" |
//            "lower" | "upper", "contentLength": "exact" | "none" | "noBlank"
//            | "short" | "long" | "negative" | "max", "partContentType"
//            (default "image/jpeg"; "" sends the header with an empty value),
//            "chunked", "writeSize" (0: a produced piece in one write),
//            "partsPerWrite" (default 1), "rate" (parts per second, 0: as
//            fast as the reader drains), "stallAfter" / "closeAfter" (parts;
//            0: never), "streamStatus" (0: 200; else that status with an
//            HTML body), "stampSent" (each part's picture carries the moment
//            it was produced, jpeg_sent_stamp.h).
// Snapshot:  "snapshot": "jpeg" | "trailingCrlf" | "html" | "thumbnail" |
//            "notFound", "snapshotDelayMs", "snapshotCloseDelimited".
// RTSP over HTTP: "tunnelContentType", the Content-Type of the GET's answer
//            (default "application/x-rtsp-tunnelled"; some cameras say
//            "text/plain").
#ifndef TESTBED_CAMERA_CAMERA_KNOBS_H_
#define TESTBED_CAMERA_CAMERA_KNOBS_H_

#include <json/value.h>

#include <cstdint>
#include <string>

namespace camera {

enum class Auth { kNone, kBasic, kDigest };
enum class HeaderCase { kCanonical, kLower, kUpper };
enum class PartLength { kExact, kNone, kNoBlank, kShort, kLong, kNegative, kMax };
enum class Snapshot { kJpeg, kTrailingCrlf, kHtml, kThumbnail, kNotFound };

struct CameraKnobs {
  Auth auth = Auth::kNone;

  std::string boundary = "frame";
  bool boundaryDashes = false;
  bool boundaryQuoted = false;
  std::string boundaryParams;
  std::string preamble;
  bool crlfBeforeBoundary = true;
  HeaderCase headerCase = HeaderCase::kCanonical;
  PartLength contentLength = PartLength::kExact;
  std::string partContentType = "image/jpeg";
  bool chunked = false;
  int writeSize = 0;
  int partsPerWrite = 1;
  double rate = 0;
  int stallAfter = 0;
  int closeAfter = 0;
  int streamStatus = 0;
  bool stampSent = false;

  Snapshot snapshot = Snapshot::kJpeg;
  int snapshotDelayMs = 0;
  bool snapshotCloseDelimited = false;

  std::string tunnelContentType = "application/x-rtsp-tunnelled";

  // False (with *error) when a member is malformed; *out is then untouched.
  static bool fromJson(const Json::Value& v, CameraKnobs* out, std::string* error);
};

}  // namespace camera

#endif  // TESTBED_CAMERA_CAMERA_KNOBS_H_
