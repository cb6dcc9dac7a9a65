#pragma once

// Text fields (slide number, date and time) evaluated for display. The evaluator gives the new
// text when it can, and otherwise the field's cached text with one diagnostic saying why.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/date.h"
#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/model/model_text.h"
#include "presentation/slide_core/slide_diagnostic.h"

namespace quillary::slides {

struct TextFieldContext {
    std::int64_t slideNumber = 0;    // the displayed number of the slide holding the field
    Date date;                       // what date fields show
    std::string localeIdentifier;    // e.g. "ja_JP"
    std::string timeZoneIdentifier;  // e.g. "Asia/Tokyo"

    friend bool operator==(const TextFieldContext&, const TextFieldContext&) = default;
};

struct TextFieldEvaluation {
    std::string text;
    std::vector<SlideDiagnostic> diagnostics;  // empty when evaluated; one entry when the cached text is used

    friend bool operator==(const TextFieldEvaluation&, const TextFieldEvaluation&) = default;
};

// Stateless; the two tables are built once on first use.
struct TextFieldEvaluator {
    // Never throws: every problem becomes a diagnostic beside the cached text.
    static TextFieldEvaluation evaluate(const TextField& field, const TextFieldContext& context);

    // "datetime1" … "datetime13", "slidenum", "datetime", "datetimeFigureOut".
    static const std::set<std::string, std::less<>>& supportedTypes();
};

}  // namespace quillary::slides

namespace quillary::json {
QUILLARY_SLIDES_CODEC(TextFieldContext)
QUILLARY_SLIDES_CODEC(TextFieldEvaluation)
}  // namespace quillary::json
