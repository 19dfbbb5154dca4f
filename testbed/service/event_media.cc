/*
 * Makes the media answered for an event: a one-colour JPEG computed from the event id on each
 * call, and a clip that is the same for every event and kept as a file. The clip's path first
 * tries the kept file and runs ffmpeg only when that yields no bytes, then reads back what it
 * made. Nothing is held in memory between calls.
 */
#include "event_media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "jpeg_encode.h"
#include "run_ffmpeg.h"

namespace service {

namespace {

const char* const kClipName = "event-clip.mp4";

bool readWhole(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *bytes = buffer.str();
  // An empty file counts as unreadable, so eventClip makes the clip again.
  return !bytes->empty();
}

}  // namespace

std::string eventPicture(const std::string& eventId) {
  const int width = 64, height = 48;
  // 32-bit FNV-1a, relying on unsigned wrap-around; the low three bytes become red, green and
  // blue. An empty id leaves the start value 0x811C9DC5, giving the colour 197, 157, 28.
  unsigned hash = 2166136261u;
  for (unsigned char c : eventId) hash = (hash ^ c) * 16777619u;
  const unsigned char rgb[3] = {static_cast<unsigned char>(hash), static_cast<unsigned char>(hash >> 8),
                                static_cast<unsigned char>(hash >> 16)};
  std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = rgb[i % 3];
  std::string jpeg;
  testbed::encodeJpeg(pixels, width, height, &jpeg, "eventId=" + eventId);
  return jpeg;
}

bool eventClip(const std::string& folder, std::string* bytes, std::string* error) {
  const std::string file = folder + "/" + kClipName;
  if (readWhole(file, bytes)) return true;
  // The result is ignored because the folder may exist already; only the last folder level is
  // created.
  mkdir(folder.c_str(), 0755);
  // The process id keeps two processes from writing the same file, and the .mp4 ending tells
  // ffmpeg which container to write.
  const std::string aside = file + ".making-" + std::to_string(getpid()) + ".mp4";
  bool made = testbed::runFfmpeg("testsrc2=s=320x240:r=25",
                                 {"-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                                  aside},
                                 error) &&
              rename(aside.c_str(), file.c_str()) == 0;
  // After a successful rename this name is gone and the call does nothing; after a failure it
  // removes what ffmpeg left.
  unlink(aside.c_str());
  if (!made && error->empty()) *error = "cannot rename into " + file;
  return made && readWhole(file, bytes);
}

std::string defaultMediaFolder() {
  char path[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "service-media";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/')) + "/service-media";
}

}  // namespace service
