#include "DemoSamples.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

const char kSampleNotesPath[] = "/Disk1/Documents/Notes/to%20do.txt";
const char kSampleNotesDevicePath[] = "/Disk1/Documents/Notes/to do.txt";
const char kSampleNotesText[] = "Water the plants.\nCall the plumber about the café's boiler.\n";

namespace {

// A 2x2 GIF: four coloured pixels any browser shows.
const unsigned char kPicture[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00, 0x20, 0x60, 0xA0,
    0xF0, 0xC0, 0x30, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x44,
    0x02, 0x05, 0x00, 0x3B};

bool put(const std::string& path, const std::string& bytes) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool putPicture(const std::string& folder, const std::string& devicePath) {
  const std::string bytes(reinterpret_cast<const char*>(kPicture), sizeof kPicture);
  return put(folder + devicePath, bytes) && put(folder + "/.thumbnails" + devicePath, bytes);
}

bool putSparse(const std::string& path, off_t size) {
  if (!put(path, "")) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && ftruncate(fd, size) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

}  // namespace

bool writeSamples(const std::string& folder, int deviceId, std::string* error) {
  bool ok = putPicture(folder, "/Disk1/Pictures/Beach day.gif") &&
            putPicture(folder, "/Disk1/Pictures/Café terrace.gif") &&
            putPicture(folder, "/Disk1/Pictures/2019/Été à la mer.gif") &&
            put(folder + "/Disk1/Documents/Notes/to do.txt", kSampleNotesText) &&
            put(folder + "/Disk1/Documents/Résumé draft.txt", "Draft.\n") &&
            put(folder + "/Disk2/Music/Chanson d'été.txt", "La la la.\n") &&
            put(folder + "/Disk1/Uploads/.keep", "");
  if (ok && deviceId == 10) ok = putSparse(folder + "/Disk1/Videos/Holiday film.bin", off_t(200) << 20);
  if (!ok) *error = "cannot write the sample files below " + folder;
  return ok;
}
