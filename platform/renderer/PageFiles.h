#pragma once

#include <cstddef>
#include <string>

namespace platform::renderer {

// The page's files (platform/renderer/page/), built into the program so it
// serves them from wherever it runs.
struct PageFile {
  const char* name;  // file name inside page/, e.g. "index.html"
  const unsigned char* bytes;
  std::size_t size;
};

// Null when the page has no file of that name.
const PageFile* findPageFile(const std::string& name);

// The type a browser is told for a file name ("text/html; charset=utf-8",
// "text/javascript", ...); application/octet-stream for anything else.
const char* contentTypeOf(const std::string& name);

}  // namespace platform::renderer
