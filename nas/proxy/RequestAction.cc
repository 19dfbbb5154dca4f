/*
 * Maps an action word to its enum value by a linear search through a fixed table.
 */
#include "nas/proxy/RequestAction.h"

#include <cstring>

namespace {

const struct {
  const char* word;
  RequestAction action;
} kWords[] = {
    {"read", RequestAction::kRead},     {"thumbnail", RequestAction::kThumbnail},
    {"props", RequestAction::kProps},   {"statvfs", RequestAction::kStatvfs},
    {"create", RequestAction::kCreate}, {"write", RequestAction::kWrite},
    {"rename", RequestAction::kRename}, {"mkdir", RequestAction::kMkDir},
    {"unlink", RequestAction::kUnlink}, {"rmdir", RequestAction::kRmDir},
};

}  // namespace

// The match is exact and case-sensitive: "read" gives kRead, "Read" gives kOther. A null word
// counts as a read.
RequestAction requestActionOf(const char* word) {
  if (word == nullptr) return RequestAction::kRead;
  for (const auto& known : kWords) {
    if (std::strcmp(word, known.word) == 0) return known.action;
  }
  return RequestAction::kOther;
}
