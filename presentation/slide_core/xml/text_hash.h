#pragma once

// The hash the XML readers intern element names and attribute keys with. Seeded once per process,
// so that names crafted to collide in one process do not in another.

#include <cstdint>
#include <string_view>

namespace quillary::slides {

// Random, made on first use and the same for the rest of the process.
std::uint64_t textHashSeed();
std::uint64_t hashBytes(std::string_view text, std::uint64_t seed);

}  // namespace quillary::slides
