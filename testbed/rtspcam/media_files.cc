#include "media_files.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <utility>

#include "rtsp_mounts.h"
#include "run_ffmpeg.h"

namespace rtspcam {

namespace {

std::string fileName(int width, int height) {
  return "bars-mpeg4-" + std::to_string(width) + "x" + std::to_string(height) + ".mp4";
}

bool makeBars(const std::string& size, const std::string& out, std::string* error) {
  return testbed::runFfmpeg("smptehdbars=s=" + size + ":r=25",
                            {"-t", "120", "-c:v", "mpeg4", "-g", "25", "-bf", "0", "-q:v", "3", out}, error);
}

// The sizes whose file the folder lacks, each once: several mounts share a
// file.
std::set<std::pair<int, int>> missingSizes(const std::string& folder) {
  std::set<std::pair<int, int>> sizes;
  for (const RtspMount& m : rtspMounts()) {
    if (m.video != Video::kMpeg4) continue;
    if (!g_file_test(mpeg4File(folder, m.width, m.height).c_str(), G_FILE_TEST_EXISTS))
      sizes.emplace(m.width, m.height);
  }
  return sizes;
}

bool makeMissing(const std::string& folder, std::string* error) {
  for (const auto& s : missingSizes(folder)) {
    const std::string file = mpeg4File(folder, s.first, s.second);
    const std::string aside = file + ".making-" + std::to_string(getpid()) + ".mp4";
    bool ok = makeBars(std::to_string(s.first) + "x" + std::to_string(s.second), aside, error) &&
              g_rename(aside.c_str(), file.c_str()) == 0;
    g_unlink(aside.c_str());
    if (!ok) {
      if (error->empty()) *error = "cannot rename into " + file;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string mpeg4File(const std::string& folder, int width, int height) {
  return folder + "/" + fileName(width, height);
}

bool makeMediaFiles(const std::string& folder, std::string* error) {
  if (missingSizes(folder).empty()) return true;
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    *error = "cannot make the folder " + folder;
    return false;
  }
  // One program makes the files and the others wait here, then find them
  // made: the first tests of a fresh build tree start their cameras at once,
  // and each encoding the same minutes of video slowed every one of them.
  const std::string lockPath = folder + "/making.lock";
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) {
    *error = "cannot open " + lockPath;
    return false;
  }
  int locked;
  while ((locked = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  bool ok = false;
  if (locked == 0)
    ok = makeMissing(folder, error);
  else
    *error = "cannot lock " + lockPath;
  close(lock);
  return ok;
}

}  // namespace rtspcam
