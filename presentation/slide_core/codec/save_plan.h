#pragma once

// A save in two steps: planning writes the package in memory and says, part by part, what the
// save will do; saving hands out exactly the planned bytes, once it has proved that nothing the
// plan depended on (kept package, clones, model, options, codec registration) changed since.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.h"
#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/capabilities.h"
#include "presentation/slide_core/model/model_codec.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/presentation_format.h"
#include "presentation/slide_core/slide_diagnostic.h"

namespace quillary::slides {

struct SavePartAction {
    enum class Kind { copy, create, patch, remove };

    std::string part;  // the ZIP entry name, without leading "/"
    Kind kind = Kind::copy;
    std::int64_t expandedBytes = 0;  // the part's expanded size in the result; 0 for remove

    friend bool operator==(const SavePartAction&, const SavePartAction&) = default;
};

std::string_view rawValue(SavePartAction::Kind kind);
std::optional<SavePartAction::Kind> savePartActionKindFromRawValue(std::string_view raw);

struct SavePlan {
    PresentationFormat format = PresentationFormat::pptx;
    std::optional<CapabilityProfile> profile;  // pptx and pptm results only
    WriteOptions options;
    std::vector<SavePartAction> actions;  // ascending by part name
    std::vector<SlideDiagnostic> diagnostics;
    std::string sourceFingerprint;
    std::string modelFingerprint;
    std::string optionsFingerprint;
    std::optional<WriteResult> result;  // absent when the write was refused
    std::optional<UUID> codecIdentity;  // absent when no codec was registered

    // A result and no diagnostic of severity error.
    bool canSave() const;
    // Actions other than copy.
    std::int64_t changedPartCount() const;
    // Expanded bytes of the created and patched parts.
    std::int64_t writtenBytes() const;
};

// The limits under which a planned pptx or pptm package is opened again: no size or entry
// budget, the standard XML budgets.
PackageLimits savePlanLimits();

}  // namespace quillary::slides

namespace quillary::json {
template <>
struct Codec<slides::SavePartAction::Kind, void> {
    static slides::SavePartAction::Kind decode(const Json& value);
    static Json encode(slides::SavePartAction::Kind value);
};
QUILLARY_SLIDES_CODEC(SavePartAction)
}  // namespace quillary::json
