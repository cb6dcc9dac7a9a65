#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"

namespace quillary {

// The SHA-1 digest of `bytes`, for formats that name it (the key of EPUB font obfuscation), never
// for anything that must resist an attacker. Throws std::bad_alloc (OpenSSL could not allocate)
// and nothing else.
std::array<std::uint8_t, 20> sha1Digest(ByteView bytes);

}  // namespace quillary
