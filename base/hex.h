#pragma once

// Hexadecimal digits, and the percent-encoding of URLs built on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quillary::hex {

enum class LetterCase { lower, upper };

// The value of a digit of either case, or -1.
int digitValue(char c);

// Two digits per byte.
void appendByte(std::string& out, std::uint8_t byte, LetterCase letterCase);
std::string encode(ByteView bytes, LetterCase letterCase);

// The byte of two digits ("3f", "3F"), or nullopt when either is no digit.
std::optional<std::uint8_t> decodeByte(char high, char low);

// "%41" reads as "A"; other characters stay. nullopt for a "%" without two digits after it.
std::optional<std::string> percentDecoded(std::string_view text);

// Every byte but the unreserved characters (A–Z a–z 0–9 - . _ ~) and "/" as "%XX", upper case.
std::string percentEncodedPath(std::string_view text);

}  // namespace quillary::hex
