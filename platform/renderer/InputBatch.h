#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::renderer {

// One input batch as the page posts it, checked once where it enters (the
// server answers 400 to what does not parse) and again where it is applied,
// so that nothing a page sends can make the code that applies it throw.
//
// A batch is a JSON object of bounded depth, {"seq": n, "events": [...]},
// with seq a whole number from 0 to 2^64-1 and events an array (the event
// formats are InputDispatch's). Events are kept only when they are objects
// with a string type whose fields, where present, have the JSON type their
// use needs (a view id a whole number 0..2^64-1, a finger id an int, a
// coordinate or time a finite number, an edit an object, ...); any other
// event is dropped and the rest of the batch stays.
struct InputBatch {
  // Deepest nesting accepted (a push's payload is the deepest part).
  static constexpr int kMaxDepth = 32;

  std::uint64_t seq = 0;
  std::vector<Json::Value> events;

  // None when the text is not such a batch.
  static std::optional<InputBatch> parse(const std::string& text);
};

}  // namespace platform::renderer
