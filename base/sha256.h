#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace quillary {

// SHA-256 digests, written as 64 lower-case hexadecimal characters. Every call may throw
// std::bad_alloc (OpenSSL could not allocate) and nothing else.
class Sha256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(ByteView bytes);
    void update(std::string_view text) { update(asBytes(text)); }
    // Ends the computation; the object starts over afterwards.
    Digest finish();
    std::string finishHex();

    static Digest digest(ByteView bytes);
    static std::string hex(ByteView bytes);
    static std::string hex(std::string_view text) { return hex(asBytes(text)); }
    static std::string toHex(const Digest& digest);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quillary
