#pragma once

// The document formats the presentation engine names.

#include <optional>
#include <string_view>

#include "base/json_fwd.h"

namespace quillary::slides {

enum class PresentationFormat { pptx, pptm, odp, keynote };

std::string_view rawValue(PresentationFormat format);
// Exactly "pptx", "pptm", "odp" or "keynote" (case-sensitive); anything else is nullopt.
std::optional<PresentationFormat> presentationFormatFromRawValue(std::string_view raw);
// The only place where keynote ("key") differs from its raw value.
std::string_view fileExtension(PresentationFormat format);

}  // namespace quillary::slides

// JSON forms (include "base/json.h" to use them).
namespace quillary::json {

template <>
struct Codec<slides::PresentationFormat, void> {
    static slides::PresentationFormat decode(const Json& value);
    static Json encode(slides::PresentationFormat value);
};

}  // namespace quillary::json
