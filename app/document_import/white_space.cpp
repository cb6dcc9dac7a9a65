#include "app/document_import/white_space.h"

#include <unicode/uchar.h>

#include <optional>

#include "base/utf8.h"

namespace quillary::document_import {

bool isWhiteSpace(char32_t character) { return u_isUWhiteSpace(static_cast<UChar32>(character)); }

std::string_view trimmedWhiteSpace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::optional<utf8::Scalar> scalar = utf8::decodeStrict(text, start);
        if (!scalar || !isWhiteSpace(scalar->value)) break;
        start += scalar->length;
    }
    std::size_t end = text.size();
    while (end > start) {
        utf8::Scalar scalar = utf8::decodeBeforeReplacing(text, end, start);
        if (!scalar.valid || !isWhiteSpace(scalar.value)) break;
        end -= scalar.length;
    }
    return text.substr(start, end - start);
}

}  // namespace quillary::document_import
