#pragma once

// "#RRGGBB" colour text, as import packages give tag colours.

#include <optional>
#include <string_view>

#include "core/catalog/collection_icon.h"

namespace quillary::catalog {

// White space and line breaks at either end are ignored and one leading "#" is optional; the rest
// must be exactly six hexadecimal digits (either case). Each byte is divided by 255.
std::optional<IconColor> parseHexColor(std::string_view text);

}  // namespace quillary::catalog
