/*
 * Keeps one picture per view in a map behind a mutex. Readers get a copy of the entry that shares
 * the encoded bytes, so a later put or remove leaves what they hold intact.
 */
#include "platform/renderer/LatestImageStore.h"

#include <utility>

namespace platform::renderer {

void LatestImageStore::put(std::uint64_t view, std::uint64_t generation, std::string bytes,
                           std::string contentType) {
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::shared_ptr<const std::string> dropped;  // freed outside the lock
  std::lock_guard<std::mutex> lock(mutex_);
  Picture& picture = pictures_[view];
  // An equal generation replaces the kept one; with 5 kept, 4 is dropped and 5 or 6 goes in. A new
  // entry has null bytes and takes any number.
  if (picture.bytes && picture.generation > generation) return;
  dropped = std::move(picture.bytes);
  picture = Picture{generation, std::move(shared), std::move(contentType)};
}

void LatestImageStore::remove(std::uint64_t view) {
  std::lock_guard<std::mutex> lock(mutex_);
  pictures_.erase(view);
}

std::optional<LatestImageStore::Picture> LatestImageStore::newest(std::uint64_t view) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = pictures_.find(view);
  if (found == pictures_.end()) return std::nullopt;
  return found->second;
}

LatestImageStore::Held LatestImageStore::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Held out;
  for (const auto& [view, picture] : pictures_) {
    ++out.pictures;
    out.bytes += picture.bytes ? picture.bytes->size() : 0;
  }
  return out;
}

}  // namespace platform::renderer
