#pragma once

// Outlines written into PDF files with qpdf. qpdf 11's headers do not compile as C++20 under
// clang 14 (its JSON type is used incomplete), so pdf_outline.cpp is the one file of the library
// that includes them, compiled as C++17; this header holds standard types only, for both.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace quillary::document_import::pdf_outline {

struct OutlineHeading {
    std::string title;
    std::int64_t page = 0;  // from 0
    std::optional<std::string> section;
};

enum class OutlineResult {
    outlined,          // the file holds the outline
    unreadable,        // qpdf cannot read the file
    pageCountDiffers,  // the file's page count is not the heading count
    notWritten,        // the file could take no update and a new one could not be written
};

// Writes `headings` into `file` as its outline, one item per heading grouped under one item per
// run of headings of the same section. The outline is appended as an incremental update (the
// bytes before it stay as they are); a file that cannot take one (encrypted, repaired while
// reading, or ending in a cross-reference stream) is written again whole. `file` changes only
// when the answer is outlined. When the update could not be made, `updateError` (if given) receives
// why, for the caller's log. Throws std::bad_alloc only.
OutlineResult addOutline(std::vector<std::uint8_t>& file, const std::vector<OutlineHeading>& headings,
                         std::exception_ptr* updateError = nullptr);

}  // namespace quillary::document_import::pdf_outline
