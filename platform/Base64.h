#pragma once

#include <optional>
#include <string>

namespace platform {

// Standard base64 with padding (RFC 4648), for bytes kept in JSON text.
// Core and the ICE library share the library's codec (core/codec/Base64);
// platform links neither, so it keeps this one, whose strict decoding the
// stored JSON also wants.
// Decoding is strict: any character outside the alphabet, a wrong length
// or padding in the middle gives no value.
std::string base64Encode(const std::string& bytes);
std::optional<std::string> base64Decode(const std::string& text);

}  // namespace platform
