// How the device misbehaves, set through its control listener as one JSON
// object that replaces the previous knobs (tests/support/nas_device.h):
//   {"faultPath": "", "chunked": false, "closeBeforeStatus": false,
//    "closeMidBody": false, "contentRangeCookie": false,
//    "mtOffset": 0, "propsWithoutMt": false, "rangeAnswer": "",
//    "replies": {"<decoded path>": {"status": 409, "body": "...",
//                                   "contentType": "application/json"}}}
// The faults act only on requests whose decoded path is faultPath ("":
// every request). mtOffset is added to the "mt" of "props" answers (the
// entry seems changed); propsWithoutMt leaves "mt" out of them;
// rangeAnswer shapes ranged reads: "whole" answers 200 with every byte,
// "shifted" answers 206 for the range one byte further on (its
// Content-Range telling so), "" as asked.
#ifndef TESTBED_DEVICE_DEVICE_KNOBS_H_
#define TESTBED_DEVICE_DEVICE_KNOBS_H_

#include <json/value.h>

#include <cstdint>
#include <map>
#include <string>

namespace device {

struct CannedReply {
  int status = 200;
  std::string body;
  std::string contentType;
};

struct DeviceKnobs {
  std::string faultPath;
  bool chunked = false;
  bool closeBeforeStatus = false;
  bool closeMidBody = false;
  bool contentRangeCookie = false;
  int64_t mtOffset = 0;
  bool propsWithoutMt = false;
  std::string rangeAnswer;
  std::map<std::string, CannedReply> replies;

  // False (with *error) when the object is malformed; *out is then untouched.
  static bool fromJson(const Json::Value& v, DeviceKnobs* out, std::string* error);
  bool faultsOn(const std::string& decodedPath) const {
    return faultPath.empty() || faultPath == decodedPath;
  }
};

}  // namespace device

#endif  // TESTBED_DEVICE_DEVICE_KNOBS_H_
