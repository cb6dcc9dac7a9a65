#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillary {

// A 128-bit identifier. Its text is the canonical upper-case form with hyphens
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"); parsing accepts either case.
class UUID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    constexpr UUID() = default;  // the nil UUID
    constexpr explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

    // A random version 4 UUID.
    static UUID random();
    static std::optional<UUID> parse(std::string_view text);

    std::string uuidString() const;
    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;

private:
    Bytes bytes_{};
};

}  // namespace quillary

template <>
struct std::hash<quillary::UUID> {
    std::size_t operator()(const quillary::UUID& id) const noexcept {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        for (int i = 0; i < 8; ++i) {
            a = (a << 8) | id.bytes()[i];
            b = (b << 8) | id.bytes()[i + 8];
        }
        return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
