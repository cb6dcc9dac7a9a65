#pragma once

// File types without a desktop type registry: what a file holds, told by its first bytes, and
// what its extension says it should hold, as MIME types. Callers decide by the sniffed content,
// never by what a decoder library guesses; the extension only says what to expect.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace quillary {

// Content told by its signature: the twelve still-image types and the containers.
enum class SniffedType {
    jpeg,
    png,
    gif,
    tiff,
    webp,
    bmp,
    psd,
    heic,
    heif,
    avif,
    jpeg2000,
    jpegXL,
    pdf,
    zip,
    compoundFile,  // the legacy Office container
    propertyList,  // a binary property list (web archives)
};

// Bytes from the start of a file that are enough to tell every type above.
inline constexpr std::size_t sniffLength = 64;

// The type `head` (the first bytes of a file, sniffLength or all when shorter) starts like;
// nothing for anything else.
std::optional<SniffedType> sniffContent(ByteView head);
// sniffContent of the file's first bytes. Fails with std::filesystem::filesystem_error when the
// file cannot be read.
std::optional<SniffedType> sniffFile(const std::filesystem::path& file);

bool isStillImage(SniffedType type);
// The MIME type of the content ("image/heic").
std::string_view mimeType(SniffedType type);

// One known file extension (lower case) and the MIME type it names.
struct ExtensionType {
    std::string_view extension;
    std::string_view mimeType;
};

// The extensions of every file the library opens, with their MIME types.
const std::array<ExtensionType, 38>& extensionTypes();
// The MIME type named by `extension` in any letter case; nothing for an unknown extension.
std::optional<std::string_view> mimeTypeForExtension(std::string_view extension);
// The MIME type of any extension these tables know, in any letter case: the library's own
// (as mimeTypeForExtension answers them) and what a book folder holds besides them (style sheets,
// scripts, vector images, fonts, audio, video, package and navigation documents); nothing for an
// extension they lack.
std::optional<std::string_view> mimeTypeForKnownExtension(std::string_view extension);

// Whether content of `content` is what the MIME type `expected` asks for: the same type, or any
// content for "application/octet-stream". HEIC and HEIF are one family, so each conforms to the
// other.
bool conformsTo(SniffedType content, std::string_view expected);

// The MIME types of `extensions` (unknown ones left out), each once, in the order first met.
std::vector<std::string_view> contentTypesForExtensions(std::span<const std::string_view> extensions);

// The usual file-name extension (lower case, without the dot) of a MIME type, for files named by
// their type alone (the resources of a converted web archive): our own table of common types,
// compared without regard to case and without parameters ("text/css; charset=utf-8" is
// text/css). Nothing for a type the table lacks and for bare data (application/octet-stream).
std::optional<std::string_view> preferredExtension(std::string_view mimeType);
// preferredExtension, or "bin".
std::string_view extensionOrBinary(std::string_view mimeType);

}  // namespace quillary
