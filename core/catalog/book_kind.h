#pragma once

// The coarse kind of a book, derived from its format; the listing filter and rule conditions use it.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/formats/book_format.h"
#include "base/json_fwd.h"
#include "core/formats/raw_values.h"

namespace quillary::catalog {

enum class BookKind : std::uint8_t { pdf, ebook, text, office, image, comic };

template <>
struct RawValues<BookKind> {
    static constexpr std::array<std::string_view, 6> texts = {"pdf", "ebook", "text", "office", "image", "comic"};
};

BookKind kind(BookFormat format);

}  // namespace quillary::catalog

namespace quillary::json {
template <>
struct Codec<catalog::BookKind, void> {
    static catalog::BookKind decode(const Json& value);
    static Json encode(catalog::BookKind value);
};
}  // namespace quillary::json
