#pragma once

// How the copy of a book's file made for sharing is named: after the book's title or after the
// name its file had when added. Stored by its raw text.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/formats/raw_values.h"

namespace quillary::document_import {

enum class ShareFileNaming : std::uint8_t { bookTitle, fileName };

}  // namespace quillary::document_import

template <>
struct quillary::catalog::RawValues<quillary::document_import::ShareFileNaming> {
    static constexpr std::array<std::string_view, 2> texts = {"bookTitle", "fileName"};
};
