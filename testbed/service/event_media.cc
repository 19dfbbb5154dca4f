#include "event_media.h"

#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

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
  return !bytes->empty();
}

}  // namespace

std::string eventPicture(const std::string& eventId) {
  const int width = 64, height = 48;
  unsigned hash = 2166136261u;
  for (unsigned char c : eventId) hash = (hash ^ c) * 16777619u;
  const unsigned char rgb[3] = {static_cast<unsigned char>(hash), static_cast<unsigned char>(hash >> 8),
                                static_cast<unsigned char>(hash >> 16)};
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 80, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::string comment = "eventId=" + eventId;
  jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                    static_cast<unsigned>(comment.size()));
  std::vector<unsigned char> row(width * 3);
  for (int x = 0; x < width; x++)
    for (int c = 0; c < 3; c++) row[x * 3 + c] = rgb[c];
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<char*>(out), size);
  free(out);
  return jpeg;
}

bool eventClip(const std::string& folder, std::string* bytes, std::string* error) {
  const std::string file = folder + "/" + kClipName;
  if (readWhole(file, bytes)) return true;
  mkdir(folder.c_str(), 0755);
  const std::string aside = file + ".making-" + std::to_string(getpid()) + ".mp4";
  bool made = testbed::runFfmpeg("testsrc2=s=320x240:r=25",
                                 {"-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                                  aside},
                                 error) &&
              rename(aside.c_str(), file.c_str()) == 0;
  unlink(aside.c_str());
  if (!made && error->empty()) *error = "cannot rename into " + file;
  return made && readWhole(file, bytes);
}

std::string defaultMediaFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "service-media";
  std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/')) + "/service-media";
}

}  // namespace service
