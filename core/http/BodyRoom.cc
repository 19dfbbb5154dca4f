#include "core/http/BodyRoom.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace bodyroom {

namespace {

// The whole pages inside [data, data + length).
void adviseHugePages(char* data, std::size_t length) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length) & ~(page - 1);
  if (end <= begin) return;
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void reserve(std::string* text, std::size_t room) {
  if (room <= text->capacity()) return;
  if (room < kHugeFrom) {
    text->reserve(room);
    return;
  }
  // reserve would copy the bytes over before the advice could be given,
  // faulting the new room in small pages.
  std::string grown;
  grown.reserve(room);
  adviseHugePages(&grown[0], grown.capacity());
  grown.append(*text);
  text->swap(grown);
}

}  // namespace bodyroom
