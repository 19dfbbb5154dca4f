/*
 * Holds the camera's pictures in memory in two resolutions and makes them with ffmpeg when their
 * folder does not exist yet. load is the entry point and must succeed before frame or
 * withThumbnail is used. A new set is built in a folder aside and renamed into place whole, so
 * programs starting together never see half a set.
 */
#include "frame_store.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "jpeg_thumbnail.h"
#include "run_ffmpeg.h"

namespace camera {

namespace {

bool loadFolder(const std::string& folder, std::vector<std::string>* frames, std::string* error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    *error = "cannot read the folder " + folder;
    return false;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0) names.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order; sorting makes picture numbers follow names, and 001 to 100 sort
  // as numbers do.
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    *error = "no *.jpg in " + folder;
    return false;
  }
  for (const std::string& name : names) {
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in || bytes.str().size() < 4) {
      *error = "cannot read " + folder + "/" + name;
      return false;
    }
    frames->push_back(bytes.str());
  }
  return true;
}

// rmdir removes only empty folders, so the files go first, then each subfolder, then the folder
// itself.
void removeFolder(const std::string& folder) {
  for (const char* sub : {"/high", "/low"}) {
    const std::string path = folder + sub;
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') unlink((path + "/" + e->d_name).c_str());
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace

bool FrameStore::make(const std::string& folder, std::string* error) {
  // Each program makes its own copy; the first rename wins.
  const std::string aside = folder + ".making-" + std::to_string(getpid());
  bool made = mkdir(aside.c_str(), 0755) == 0;
  if (!made) *error = "cannot make the folder " + aside;
  for (const auto& size : {std::make_pair("high", "640x480"), std::make_pair("low", "320x240")}) {
    const std::string into = aside + "/" + size.first;
    if (made && mkdir(into.c_str(), 0755) != 0) {
      *error = "cannot make the folder " + into;
      made = false;
    }
    made = made && testbed::runFfmpeg(std::string("testsrc2=s=") + size.second + ":r=25",
                                      {"-frames:v", "100", "-q:v", "5", into + "/%03d.jpg"}, error);
  }
  // rename fails when the target is a folder that already has content, which is how a later
  // program learns that it lost.
  if (made && rename(aside.c_str(), folder.c_str()) == 0) return true;
  removeFolder(aside);
  struct stat info;
  // Another program's rename came first.
  if (made && stat((folder + "/low").c_str(), &info) == 0) return true;
  if (made) *error = "cannot move the pictures to " + folder;
  return false;
}

bool FrameStore::load(const std::string& folder, std::string* error) {
  if (folder.empty()) {
    *error = "no folder of pictures (\"frames\")";
    return false;
  }
  struct stat info;
  // Checking "high" is enough, as the rename brings both subfolders at once. loadFolder appends,
  // so load is meant to run once per store.
  if (stat((folder + "/high").c_str(), &info) != 0 && !make(folder, error)) return false;
  return loadFolder(folder + "/high", &high_, error) && loadFolder(folder + "/low", &low_, error);
}

// Numbers wrap around: with 100 pictures, index 100 is picture 0 again. An empty store would
// divide by zero.
const std::string& FrameStore::frame(bool low, uint64_t index) const {
  const std::vector<std::string>& frames = low ? low_ : high_;
  return frames[index % frames.size()];
}

std::string FrameStore::withThumbnail(uint64_t index) const {
  // The qualified name is needed because the member of the same name hides the free function.
  return camera::withThumbnail(frame(false, index), frame(true, index));
}

}  // namespace camera
