/*
 * Reduces a book's format to a coarse kind and converts that kind to and from JSON.
 */
#include "core/catalog/book_kind.h"

#include "core/formats/raw_value_json.h"

namespace quillary::catalog {

// The order of tests matters: EPUB is singled out before the web publication test, which would
// otherwise make it `text` if it accepts it. A format that no test recognises ends up as `image`.
BookKind kind(BookFormat format) {
    if (format == BookFormat::pdf) return BookKind::pdf;
    if (format == BookFormat::epub) return BookKind::ebook;
    if (format == BookFormat::cbz) return BookKind::comic;
    if (isWebPublication(format)) return BookKind::text;
    if (isOfficeOrIWork(format)) return BookKind::office;
    return BookKind::image;
}

}  // namespace quillary::catalog

namespace quillary::json {

catalog::BookKind Codec<catalog::BookKind, void>::decode(const Json& value) {
    return catalog::detail::decodeRawValue<catalog::BookKind>(value);
}

Json Codec<catalog::BookKind, void>::encode(catalog::BookKind value) { return catalog::detail::encodeRawValue(value); }

}  // namespace quillary::json
