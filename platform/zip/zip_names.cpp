/*
 * Decides which entry names are acceptable and brings them to one comparable form. The two checks
 * build on each other, the writer's adding a length limit and a ban on a trailing slash to the
 * reader's. Normalising relies on valid UTF-8, so isSafeEntryName or an equal check has to come
 * before canonicalName.
 */
#include "platform/zip/zip_names.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <new>

#include "base/utf8.h"
#include "platform/zip/zip_error.h"

namespace quillary::zip {

namespace {

// ICU fails here only when it cannot allocate or its data is not installed.
[[noreturn]] void throwNormalisationFailure(UErrorCode status) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    throw ZIPError::unsupported("Unicode normalisation is unavailable");
}

}  // namespace

std::string canonicalName(std::string_view name) {
    bool ascii = true;
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // ASCII text is already in form C, so such names never touch ICU and can't fail for want of
    // its data.
    if (ascii) return std::string(name);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) throwNormalisationFailure(status);
    // ICU replaces malformed bytes with U+FFFD, so different invalid names could end up equal;
    // hence the precondition.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) throwNormalisationFailure(status);
    std::string result;
    normal.toUTF8String(result);
    return result;
}

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (!utf8::isValid(name)) return false;
    for (char c : name) {
        if (c == '\\' || c == '\0' || c == ':') return false;
    }
    if (name.find("//") != std::string_view::npos) return false;
    std::size_t start = 0;
    // Whole segments are compared, so "a/../b" is refused but "a..b" passes. For "a/" the last
    // round starts at the name's end and sees an empty segment, which is allowed.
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

bool isWritableEntryName(std::string_view name) {
    if (name.size() > 65'535) return false;
    // Has to come before back(), which is undefined on an empty string; this check refuses empty
    // names.
    if (!isSafeEntryName(name)) return false;
    // The reader lets a directory entry end in "/"; a written entry never does.
    return name.back() != '/';
}

}  // namespace quillary::zip
