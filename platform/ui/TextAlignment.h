/*
 * Names three text placements and declares their conversion to text.
 */
#pragma once

namespace platform {

enum class TextAlignment { Left, Center, Right };

const char* toString(TextAlignment alignment);

}  // namespace platform
