/*
 * Checks and normalises the names of package entries. Validity of the UTF-8 comes first:
 * isSafeEntryName relies on it, and isWritablePartName adds the stricter rules for names being
 * written. canonicalPartName does not check its input, so a caller has to validate the name before
 * comparing canonical forms.
 */
#include "presentation/slide_core/zip/zip_names.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <stdexcept>

namespace quillary::slides {

// Decodes each sequence by hand and accepts empty input. E3 81 82 starts with value 3, becomes 193
// after the second byte and 12354 (U+3042) after the third, which lies above the three-byte
// minimum of 0x800.
bool isValidUTF8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Smallest value that needs this length; anything below it is an overlong form, such as E0
        // 80 80, which decodes to 0.
        std::uint32_t low = 0;
        std::uint32_t value = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, low = 0x80, value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, low = 0x800, value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, low = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        // The loop condition keeps i below n, so the subtraction cannot wrap; a sequence cut off
        // by the end fails here.
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            std::uint8_t next = p[i + k];
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string canonicalPartName(std::string_view name) {
    bool ascii = true;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII text is already in NFC, so ICU is not needed for it.
    if (ascii) return std::string(name);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("the NFC normaliser is unavailable");
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) throw std::runtime_error("a part name cannot be normalised");
    std::string result;
    normal.toUTF8String(result);
    return result;
}

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (!isValidUTF8(name)) return false;
    for (char c : name) {
        if (c == '\\' || c == '\0' || c == ':') return false;
    }
    if (name.find("//") != std::string_view::npos) return false;
    std::size_t start = 0;
    // For "a/" start reaches name.size(), the last segment is empty and the name passes; only "."
    // and ".." segments are refused.
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        std::size_t end = slash == std::string_view::npos ? name.size() : slash;
        std::string_view segment = name.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

bool isWritablePartName(std::string_view name) {
    if (name.size() > 65'535) return false;
    // This rejects empty names, so it must run before back() is called.
    if (!isSafeEntryName(name)) return false;
    // The reader lets a directory entry end in "/"; a part never does.
    return name.back() != '/';
}

}  // namespace quillary::slides
