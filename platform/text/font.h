#pragma once

// A font: one FreeType face at a point size, as fontconfig found it (see FontCatalog). A plain value;
// copies share the face. Names, traits, metrics and coverage are read when the face is first
// opened; tables are read on demand, one thread at a time per face, so fonts may be used on
// several threads at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary {

// The symbolic traits of a face: bold from a weight of semibold or more, italic from an italic or
// oblique slant. Never synthesised.
struct FontTraits {
    bool bold = false;
    bool italic = false;

    // Every trait of `other` is set here too.
    bool contains(const FontTraits& other) const { return (bold || !other.bold) && (italic || !other.italic); }

    bool operator==(const FontTraits&) const = default;
};

// Builds the four-byte tag of an sfnt table from its name ("OS/2", "fvar").
constexpr std::uint32_t fontTableTag(const char (&name)[5]) {
    return (std::uint32_t(std::uint8_t(name[0])) << 24) | (std::uint32_t(std::uint8_t(name[1])) << 16) |
           (std::uint32_t(std::uint8_t(name[2])) << 8) | std::uint32_t(std::uint8_t(name[3]));
}

class FontFace;

class Font {
public:
    Font(std::shared_ptr<const FontFace> face, double size) : face_(std::move(face)), size_(size) {}

    // The same face at another size.
    Font withSize(double size) const { return Font(face_, size); }

    double size() const { return size_; }

    const std::string& postScriptName() const;
    // The first family name fontconfig gives (usually the English one) and all of them.
    const std::string& familyName() const;
    const std::vector<std::string>& familyNames() const;
    // The first full name and all of them; empty when the face names none.
    const std::string& fullName() const;
    const std::vector<std::string>& fullNames() const;
    FontTraits traits() const;

    // Design units per em; 0 for a face without a usable value.
    unsigned unitsPerEm() const;
    // The horizontal header's ascent (up, positive), descent (down, positive) and line gap, in points
    // at this size; 0 where the face has no such header.
    double ascent() const;
    double descent() const;
    double lineGap() const;

    // Whether the face has a glyph for the scalar (its fontconfig character set).
    bool covers(char32_t scalar) const;

    // The raw bytes of an sfnt table, or nullopt when the face has none.
    std::optional<Bytes> table(std::uint32_t tag) const;
    // Whether the face has the table, without copying it.
    bool hasTable(std::uint32_t tag) const;

    // Where the face is: its file and the face index there (for a named instance of a variable
    // font the instance is in the upper 16 bits, as FreeType takes it).
    const std::string& file() const;
    long faceIndex() const;

    // Same face and size.
    bool operator==(const Font& other) const { return face_ == other.face_ && size_ == other.size_; }

    const std::shared_ptr<const FontFace>& face() const { return face_; }

private:
    std::shared_ptr<const FontFace> face_;
    double size_ = 0;
};

}  // namespace quillary
