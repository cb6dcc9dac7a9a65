#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quillary {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(ByteView bytes);

// Strict decoding: the length is a multiple of four, only alphabet characters,
// padding only at the end, and unused trailing bits are zero. Anything else is nullopt.
std::optional<Bytes> base64Decode(std::string_view text);
// The same into a buffer the caller keeps (its old contents replaced); false where the above is nullopt.
bool base64Decode(std::string_view text, Bytes& bytes);

}  // namespace quillary
