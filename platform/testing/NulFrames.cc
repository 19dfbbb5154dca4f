/*
 * Each piece is searched for NUL bytes: non-empty finished messages move to the caller's list, and
 * the unfinished tail waits in a buffer for the next call.
 */
#include "platform/testing/NulFrames.h"

#include <cstring>

namespace platform {

NulFrames::NulFrames(std::size_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

bool NulFrames::feed(const char* data, std::size_t length, std::vector<std::string>* messages) {
  if (failed_) return false;
  while (length > 0) {
    const void* nul = std::memchr(data, '\0', length);
    std::size_t take = nul ? static_cast<const char*>(nul) - data : length;
    // Bytes kept from earlier pieces count too: with a cap of 4, "abc" then "de" makes 5 and
    // fails.
    if (partial_.size() + take > maxMessageBytes_) {
      failed_ = true;
      partial_.clear();
      return false;
    }
    partial_.append(data, take);
    if (!nul) break;
    if (!partial_.empty()) messages->push_back(std::move(partial_));
    partial_.clear();
    data += take + 1;
    length -= take + 1;
  }
  return true;
}

std::string nulFrame(const std::string& message) {
  std::string framed = message;
  framed.push_back('\0');
  return framed;
}

}  // namespace platform
