// Media files for the viewer and player tests, made at run time by the
// ffmpeg command (never kept in the source tree): JPEG pictures of a
// chosen size, an MP3, an H.264/AAC MP4 and an MPEG-4 Part 2 .m4v.
#ifndef TESTS_NAS_APP_MEDIA_FIXTURE_H_
#define TESTS_NAS_APP_MEDIA_FIXTURE_H_

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileManager.h"
#include "platform/media/MediaDigest.h"

namespace mediafixture {

inline std::string sha256(const std::string& bytes) {
  platform::MediaDigest digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}

// Runs ffmpeg with `inputAndOptions` into a file named `fileName` in a
// fresh temporary folder; its bytes, none when ffmpeg failed.
inline std::optional<std::string> ffmpeg(const std::string& inputAndOptions, const std::string& fileName) {
  const auto folder = platform::FileManager::makeTempDirectory("/tmp/viewer-media.");
  if (!folder) return std::nullopt;
  const std::string out = *folder + "/" + fileName;
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + inputAndOptions + " '" + out + "'";
  std::optional<std::string> bytes;
  if (std::system(command.c_str()) == 0) bytes = platform::FileManager::readFile(out);
  platform::FileManager::remove(*folder);
  return bytes;
}

// Noisy pictures (so sizes differ with the dimensions), one for each size,
// made by one ffmpeg run: its start costs more than the pictures. None when
// ffmpeg failed.
inline std::optional<std::vector<std::string>> jpegs(const std::vector<std::pair<int, int>>& sizes) {
  const auto folder = platform::FileManager::makeTempDirectory("/tmp/viewer-media.");
  if (!folder) return std::nullopt;
  std::string inputs, outputs;
  for (size_t i = 0; i < sizes.size(); ++i) {
    inputs += "-f lavfi -i 'testsrc2=s=" + std::to_string(sizes[i].first) + "x" + std::to_string(sizes[i].second) +
              ",noise=alls=60:allf=t' ";
    outputs += " -map " + std::to_string(i) + " -frames:v 1 -q:v 3 '" + *folder + "/" + std::to_string(i) + ".jpg'";
  }
  std::optional<std::vector<std::string>> pictures;
  if (std::system(("ffmpeg -nostdin -loglevel error -y " + inputs + outputs).c_str()) == 0) {
    pictures.emplace();
    for (size_t i = 0; i < sizes.size() && pictures; ++i) {
      auto bytes = platform::FileManager::readFile(*folder + "/" + std::to_string(i) + ".jpg");
      if (bytes) pictures->push_back(std::move(*bytes));
      else pictures.reset();
    }
  }
  platform::FileManager::remove(*folder);
  return pictures;
}

inline std::optional<std::string> mp3(double seconds) {
  return ffmpeg("-f lavfi -i 'sine=frequency=440:duration=" + std::to_string(seconds) + "' -c:a libmp3lame -b:a 64k",
                "sound.mp3");
}

inline std::optional<std::string> mp4(double seconds) {
  const std::string t = std::to_string(seconds);
  return ffmpeg("-f lavfi -i 'testsrc2=s=160x120:r=15:d=" + t + "' -f lavfi -i 'sine=frequency=330:duration=" + t +
                    "' -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 64k -shortest -movflags +faststart",
                "movie.mp4");
}

inline std::optional<std::string> m4v(double seconds) {
  return ffmpeg("-f lavfi -i 'testsrc2=s=160x120:r=15:d=" + std::to_string(seconds) + "' -c:v mpeg4 -f m4v",
                "movie.m4v");
}

}  // namespace mediafixture

#endif  // TESTS_NAS_APP_MEDIA_FIXTURE_H_
