#include "frame_store.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "jpeg_thumbnail.h"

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

}  // namespace

bool FrameStore::load(const std::string& high, const std::string& low, std::string* error) {
  return loadFolder(high, &high_, error) && loadFolder(low, &low_, error);
}

const std::string& FrameStore::frame(bool low, uint64_t index) const {
  const std::vector<std::string>& frames = low ? low_ : high_;
  return frames[index % frames.size()];
}

std::string FrameStore::withThumbnail(uint64_t index) const {
  return camera::withThumbnail(frame(false, index), frame(true, index));
}

}  // namespace camera
