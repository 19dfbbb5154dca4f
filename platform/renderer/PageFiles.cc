/*
 * Finds the page's built-in files by exact, case-sensitive name and picks a content type from a
 * name's ending, each by walking a table in order.
 */
#include "platform/renderer/PageFiles.h"

#include <cstring>

#include "platform/AsciiLower.h"

namespace platform::renderer {

// Made at build time from page/ by EmbedPage.cmake.
extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

const PageFile* findPageFile(const std::string& name) {
  for (std::size_t i = 0; i < kPageFileCount; ++i) {
    if (name == kPageFiles[i].name) return &kPageFiles[i];
  }
  return nullptr;
}

const char* contentTypeOf(const std::string& name) {
  static const struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".ttf", "font/ttf"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".json", "application/json"},
  };
  const std::string lower = asciiLower(name);
  for (const auto& entry : kTypes) {
    const std::size_t length = std::strlen(entry.extension);
    // The name must be longer than the extension, so a bare ".js" gets the fallback type. "App.JS"
    // is lowered to "app.js", 6 characters, and its last 3, from offset 3, match ".js".
    if (lower.size() > length && lower.compare(lower.size() - length, length, entry.extension) == 0) {
      return entry.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace platform::renderer
