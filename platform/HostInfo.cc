/*
 * Answers questions about the device from settings fixed at construction and from live reads of
 * memory and disk space. The constructor fills an empty language list from the environment, whose
 * fallback is never empty, so language() can take the first entry without a check. The two failure
 * flags are tested before any reading, and a failed query gives no value rather than zero.
 */
#include "platform/HostInfo.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/Log.h"

namespace platform {

namespace {

// "fr_FR.UTF-8" -> "fr-FR"; "C" and "POSIX" name no language.
std::vector<std::string> languagesFromEnvironment() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::vector<std::string> out;
    std::stringstream list(value);
    std::string entry;
    while (std::getline(list, entry, ':')) {
      entry = entry.substr(0, entry.find_first_of(".@"));
      for (auto& c : entry) {
        if (c == '_') c = '-';
      }
      if (!entry.empty() && entry != "C" && entry != "POSIX") out.push_back(entry);
    }
    // A variable that held only "C" or "POSIX" leaves the list empty, so the next one gets its
    // turn.
    if (!out.empty()) return out;
  }
  return {"en"};
}

}  // namespace

HostInfo::HostInfo() : HostInfo(Settings()) {}

HostInfo::HostInfo(Settings settings) : settings_(std::move(settings)) {
  if (settings_.preferredLanguages.empty()) settings_.preferredLanguages = languagesFromEnvironment();
}

void HostInfo::setFailing(Query query, bool failing) {
  (query == Query::kMemory ? memoryFails_ : spaceFails_).store(failing);
}

std::optional<uint64_t> HostInfo::freeMemory() const {
  if (memoryFails_) return std::nullopt;
  const auto text = FileManager::readFile(settings_.meminfoPath);
  if (text) {
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
      unsigned long long kib = 0;
      char unit[8] = {0};
      // Both fields must match, so lines for other counters are passed over; the bound keeps the
      // multiplication from wrapping. "MemAvailable: 2048 kB" gives 2097152 bytes.
      if (std::sscanf(line.c_str(), "MemAvailable: %llu %7s", &kib, unit) == 2 && std::string(unit) == "kB" &&
          kib <= UINT64_MAX / 1024) {
        return static_cast<uint64_t>(kib) * 1024;
      }
    }
  }
  Log::write("HostInfo: no MemAvailable in " + settings_.meminfoPath);
  return std::nullopt;
}

std::optional<FileManager::Space> HostInfo::space(const std::string& path) const {
  if (spaceFails_) return std::nullopt;
  return FileManager::space(path);
}

HostInfo::Size HostInfo::screenSize() const {
  return settings_.idiom == Idiom::kTablet ? Size{768, 1024} : Size{320, 480};
}

std::string HostInfo::model() const { return settings_.idiom == Idiom::kTablet ? "iPad" : "iPhone"; }

std::string HostInfo::language() const {
  const std::string& first = settings_.preferredLanguages.front();
  // Without a '-', find gives npos and the whole tag is kept.
  return first.substr(0, first.find('-'));
}

}  // namespace platform
