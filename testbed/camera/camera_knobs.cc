/*
 * Turns the JSON object of knobs into a CameraKnobs. Four small readers, one per kind of value,
 * share a contract: an absent member leaves the output as it was and counts as success, while a
 * malformed one sets the error and returns false. fromJson chains them over a fresh struct with
 * the defaults, then does the checks the readers cannot express, and copies the struct out only
 * when everything passed. Members it does not know are ignored.
 */
#include "camera_knobs.h"

#include <map>

namespace camera {

namespace {

// The match is exact and case-sensitive, so "Basic" is refused where "basic" is a choice. A member
// that is present but not a string, null included, takes the same error path as an unknown word.
template <typename T>
bool readChoice(const Json::Value& v, const char* name, const std::map<std::string, T>& choices, T* out,
                std::string* error) {
  if (!v.isMember(name)) return true;
  const Json::Value& m = v[name];
  auto it = m.isString() ? choices.find(m.asString()) : choices.end();
  if (it == choices.end()) {
    *error = std::string("\"") + name + "\" has no such choice";
    return false;
  }
  *out = it->second;
  return true;
}

bool readText(const Json::Value& v, const char* name, std::string* out, std::string* error) {
  if (!v.isMember(name)) return true;
  if (!v[name].isString()) {
    *error = std::string("\"") + name + "\" must be a string";
    return false;
  }
  *out = v[name].asString();
  return true;
}

// Only JSON true and false pass; 0, 1 and "true" are errors.
bool readBool(const Json::Value& v, const char* name, bool* out, std::string* error) {
  if (!v.isMember(name)) return true;
  if (!v[name].isBool()) {
    *error = std::string("\"") + name + "\" must be true or false";
    return false;
  }
  *out = v[name].asBool();
  return true;
}

// Both bounds are inclusive. isInt comes first because asInt must not be called on a value that
// does not fit an int.
bool readCount(const Json::Value& v, const char* name, int low, int high, int* out, std::string* error) {
  if (!v.isMember(name)) return true;
  if (!v[name].isInt() || v[name].asInt() < low || v[name].asInt() > high) {
    *error = std::string("\"") + name + "\" must be an integer from " + std::to_string(low) + " to " +
             std::to_string(high);
    return false;
  }
  *out = v[name].asInt();
  return true;
}

}  // namespace

// The object test has to come first, since JsonCpp's isMember may only be called on an object or
// null.
bool CameraKnobs::fromJson(const Json::Value& v, CameraKnobs* out, std::string* error) {
  if (!v.isObject()) {
    *error = "knobs must be an object";
    return false;
  }
  // Starting from the defaults rather than from *out is what makes a new object replace the old
  // knobs instead of merging with them.
  CameraKnobs k;
  // The && chain stops at the first malformed member, so the error names that one and later
  // members go unread. partsPerWrite starts at 1 because a stream with 0 parts per group would
  // never produce anything.
  bool ok =
      readChoice<Auth>(v, "auth", {{"none", Auth::kNone}, {"basic", Auth::kBasic}, {"digest", Auth::kDigest}},
                       &k.auth, error) &&
      readText(v, "boundary", &k.boundary, error) && readBool(v, "boundaryDashes", &k.boundaryDashes, error) &&
      readBool(v, "boundaryQuoted", &k.boundaryQuoted, error) &&
      readText(v, "boundaryParams", &k.boundaryParams, error) && readText(v, "preamble", &k.preamble, error) &&
      readBool(v, "crlfBeforeBoundary", &k.crlfBeforeBoundary, error) &&
      readChoice<HeaderCase>(
          v, "headerCase",
          {{"canonical", HeaderCase::kCanonical}, {"lower", HeaderCase::kLower}, {"upper", HeaderCase::kUpper}},
          &k.headerCase, error) &&
      readChoice<PartLength>(v, "contentLength",
                             {{"exact", PartLength::kExact},
                              {"none", PartLength::kNone},
                              {"noBlank", PartLength::kNoBlank},
                              {"short", PartLength::kShort},
                              {"long", PartLength::kLong},
                              {"negative", PartLength::kNegative},
                              {"max", PartLength::kMax}},
                             &k.contentLength, error) &&
      readText(v, "partContentType", &k.partContentType, error) && readBool(v, "chunked", &k.chunked, error) &&
      readCount(v, "writeSize", 0, 1 << 20, &k.writeSize, error) &&
      readCount(v, "partsPerWrite", 1, 1000, &k.partsPerWrite, error) &&
      readCount(v, "stallAfter", 0, 1 << 30, &k.stallAfter, error) &&
      readCount(v, "closeAfter", 0, 1 << 30, &k.closeAfter, error) &&
      readCount(v, "streamStatus", 0, 599, &k.streamStatus, error) &&
      readBool(v, "stampSent", &k.stampSent, error) &&
      readChoice<Snapshot>(v, "snapshot",
                           {{"jpeg", Snapshot::kJpeg},
                            {"trailingCrlf", Snapshot::kTrailingCrlf},
                            {"html", Snapshot::kHtml},
                            {"thumbnail", Snapshot::kThumbnail},
                            {"notFound", Snapshot::kNotFound}},
                           &k.snapshot, error) &&
      readCount(v, "snapshotDelayMs", 0, 10 * 60 * 1000, &k.snapshotDelayMs, error) &&
      readBool(v, "snapshotCloseDelimited", &k.snapshotCloseDelimited, error) &&
      readText(v, "tunnelContentType", &k.tunnelContentType, error);
  if (!ok) return false;
  // Read by hand because it may be a fraction: 0.5 means one part every two seconds.
  if (v.isMember("rate")) {
    if (!v["rate"].isNumeric() || v["rate"].asDouble() < 0 || v["rate"].asDouble() > 10000) {
      *error = "\"rate\" must be a number from 0 to 10000";
      return false;
    }
    k.rate = v["rate"].asDouble();
  }
  // readCount let 0 to 599 through; this removes 1 to 99, so 99 fails and 100 passes.
  if (k.streamStatus != 0 && k.streamStatus < 100) {
    *error = "\"streamStatus\" must be 0 or an HTTP status";
    return false;
  }
  *out = k;
  return true;
}

}  // namespace camera
