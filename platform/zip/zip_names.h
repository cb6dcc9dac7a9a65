#pragma once

// Rules for the names of ZIP entries, shared by the reader and the writer.

#include <string>
#include <string_view>

namespace quillary::zip {

// The name in Unicode normalisation form C, so that canonically equivalent names compare equal.
// `name` must be valid UTF-8 (utf8::isValid, "base/utf8.h"). Throws std::bad_alloc, or
// ZIPError::unsupported when ICU's normalisation data is not installed.
std::string canonicalName(std::string_view name);

// An entry name the reader accepts: valid UTF-8, not empty, not starting with "/", without "\",
// NUL, "//" or ":", and no segment "." or "..". A trailing "/" (a directory entry) is allowed.
bool isSafeEntryName(std::string_view name);

// A name the writer accepts: the reader's rules, at most 65,535 bytes, and no empty segment at
// all (so no trailing "/" either).
bool isWritableEntryName(std::string_view name);

}  // namespace quillary::zip
