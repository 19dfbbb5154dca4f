// What the ffmpeg programs say of a recorded segment file: ffprobe's
// duration, stream count and stream kind, and whether ffmpeg decodes it
// without a word of error.
#ifndef TESTS_CAMERA_SEGMENT_FILES_H_
#define TESTS_CAMERA_SEGMENT_FILES_H_

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "support/peer_process.h"

namespace segmentfiles {

inline bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// "<folder>/<device>_200000_<n, 5 digits>.ts"
inline std::string name(const std::string& folder, unsigned device, int n) {
  char file[64];
  std::snprintf(file, sizeof(file), "/%u_200000_%05d.ts", device, n);
  return folder + file;
}

// ffprobe's "nb_streams", "duration" and "codec_type" (of the last stream
// named); scratch is a folder for its output.
inline std::map<std::string, std::string> probe(const std::string& file, const std::string& scratch) {
  const std::string out = scratch + "/probe.txt";
  if (testsupport::runCommand({testsupport::findProgram("ffprobe"), "-v", "error", "-show_entries",
                               "format=nb_streams,duration:stream=codec_type", "-of", "default=noprint_wrappers=1",
                               file},
                              out) != 0)
    return {};
  std::istringstream lines(testsupport::readFile(out));
  std::map<std::string, std::string> words;
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos) words[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return words;
}

// ffmpeg's errors decoding the whole file ("" when none), or a note that
// it failed.
inline std::string decodeErrors(const std::string& file, const std::string& scratch) {
  const std::string out = scratch + "/decode.txt";
  int status = testsupport::runCommand(
      {testsupport::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, out);
  std::string errors = testsupport::readFile(out);
  return status == 0 ? errors : errors + "(exit status " + std::to_string(status) + ")";
}

}  // namespace segmentfiles

#endif  // TESTS_CAMERA_SEGMENT_FILES_H_
