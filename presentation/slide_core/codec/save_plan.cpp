/*
 * Plans a save by running the codec in memory, and later releases the stored result if the plan
 * still matches. planSave records digests of the source, model and options, then has planParts
 * compare a written pptx or pptm archive with the kept one. save recomputes those digests and
 * checks the codec's identity before it returns the result; saveFile adds an extension check
 * before that and the file write after it. A refused write still gives a plan, holding an error
 * diagnostic and no result.
 */
#include "presentation/slide_core/codec/save_plan.h"

#include <limits>
#include <set>

#include "base/async/cancellation.h"
#include "base/json_fields.h"
#include "presentation/slide_core/codec/codec_set.h"
#include "presentation/slide_core/codec/fingerprint.h"
#include "presentation/slide_core/file_target.h"
#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {

namespace {

// One table serves rawValue, its inverse and the JSON codec below, so changing a string here
// changes all three.
const detail::RawNames<SavePartAction::Kind, 4> kindNames{{
    {SavePartAction::Kind::copy, "copy"},
    {SavePartAction::Kind::create, "create"},
    {SavePartAction::Kind::patch, "patch"},
    {SavePartAction::Kind::remove, "remove"},
}};

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    // The test subtracts so that it cannot overflow itself: with a = max - 5 and b = 10, a exceeds
    // max - 10 and the sum is clamped to max.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

// The refusals that planning reports as its one error diagnostic instead of failing.
std::optional<std::string_view> refusalCode(const SlideError& error) {
    switch (error.kind()) {
        case SlideError::Kind::noCodec: return "noCodec";
        case SlideError::Kind::invalidModel: return "invalidModel";
        case SlideError::Kind::unsafeEdit: return "unsafeEdit";
        default: return std::nullopt;
    }
}

SlideDiagnostic refusalDiagnostic(std::string_view code, const SlideError& error) {
    SlideDiagnostic diagnostic;
    diagnostic.code = DiagnosticCode(std::string(code));
    diagnostic.severity = DiagnosticSeverity::error;
    diagnostic.stage = DiagnosticStage::write;
    diagnostic.action = DiagnosticAction::unresolved;
    diagnostic.count = 1;
    // save joins the diagnostics' messages into the error it throws, so the reason for a refusal
    // reaches the caller there too.
    diagnostic.message = error.description();
    return diagnostic;
}

// Compares the written package with the kept one, entry by entry, without inflating anything
// but the main part.
void planParts(SavePlan& plan, const Presentation& presentation, const SharedBytes& written) {
    const PackageLimits limits = savePlanLimits();
    const OPCPackage package(written, limits);
    const PackageArchive& archive = package.archive();
    // The main part is parsed just for the namespace of its root element; anything but the strict
    // namespace counts as transitional.
    MarkupNodePtr root = MarkupNode::parse(archive.readPart(package.mainPart()), package.mainPart(), limits);
    plan.profile = root->namespaceURI() == NS::strictPresentationML ? CapabilityProfile::ooxmlStrict
                                                                    : CapabilityProfile::ooxmlTransitional;

    // Without a kept package this stays null, and every written part becomes a create.
    const PackageArchive* original = presentation.storage ? &presentation.storage->archive : nullptr;
    // The set merges the names of both archives, drops repeats and gives the ascending order that
    // the plan's actions keep.
    std::set<std::string> names;
    auto addNames = [&names](const PackageArchive& source) {
        for (const std::string& name : source.paths()) {
            // Names ending in "/" get no action. The empty test must come first, since back() on
            // an empty string is undefined.
            if (name.empty() || name.back() != '/') names.insert(name);
        }
    };
    addNames(archive);
    if (original) addNames(*original);

    for (const std::string& name : names) {
        checkCancellation();
        const PackageArchive::Entry* mine = archive.entry(name);
        const PackageArchive::Entry* theirs = original ? original->entry(name) : nullptr;
        // The starting kind fits a name found only in the written archive; the branches below
        // correct it for the other cases.
        SavePartAction action{name, SavePartAction::Kind::create, mine ? mine->expandedSize : 0};
        if (mine && theirs) {
            // These entry fields are cheap to compare, and one difference settles the matter
            // without touching the payloads. A part stored in one archive and deflated in the
            // other is therefore a patch, even if its content is the same.
            if (mine->method != theirs->method || mine->expandedSize != theirs->expandedSize || mine->crc != theirs->crc) {
                action.kind = SavePartAction::Kind::patch;
            } else {
                checkCancellation();
                // Equal size and checksum do not prove equal content, so the payloads are compared
                // as they lie in the archives. The same content compressed to different bytes
                // counts as a patch.
                action.kind = archive.rawPayload(name) == original->rawPayload(name) ? SavePartAction::Kind::copy
                                                                                     : SavePartAction::Kind::patch;
            }
        } else if (theirs) {
            action.kind = SavePartAction::Kind::remove;
            action.expandedBytes = 0;
        }
        plan.actions.push_back(std::move(action));
    }
}

}  // namespace

std::string_view rawValue(SavePartAction::Kind kind) { return detail::rawName(kindNames, kind); }

std::optional<SavePartAction::Kind> savePartActionKindFromRawValue(std::string_view raw) {
    return detail::fromRawName(kindNames, raw);
}

bool SavePlan::canSave() const {
    if (!result) return false;
    // A codec can return a result together with error diagnostics, so having a result is not
    // enough.
    for (const SlideDiagnostic& diagnostic : diagnostics) {
        if (diagnostic.severity == DiagnosticSeverity::error) return false;
    }
    return true;
}

std::int64_t SavePlan::changedPartCount() const {
    std::int64_t count = 0;
    for (const SavePartAction& action : actions) count += action.kind != SavePartAction::Kind::copy ? 1 : 0;
    return count;
}

std::int64_t SavePlan::writtenBytes() const {
    std::int64_t total = 0;
    for (const SavePartAction& action : actions) {
        // With a create of 100 bytes, a patch of 50 and a copy of 900, the total is 150.
        if (action.kind == SavePartAction::Kind::create || action.kind == SavePartAction::Kind::patch)
            total = saturatingAdd(total, action.expandedBytes);
    }
    return total;
}

PackageLimits savePlanLimits() {
    PackageLimits limits;
    limits.maxEntries = std::numeric_limits<std::int64_t>::max();
    limits.maxExpandedBytes = std::numeric_limits<std::int64_t>::max();
    limits.maxPartBytes = std::numeric_limits<std::int64_t>::max();
    // Unlike the budgets above, the XML bounds stay finite, and planParts passes them to the parse
    // of the main part.
    limits.maxXMLDepth = 128;
    limits.maxXMLNodes = 2'000'000;
    limits.maxTableCells = 1'000'000;
    return limits;
}

// ---- CodecSet ------------------------------------------------------------------------------

SavePlan CodecSet::planSave(const Presentation& presentation, std::optional<PresentationFormat> format,
                            const WriteOptions& options) const {
    checkCancellation();
    SavePlan plan;
    plan.format = resolvedWriteFormat(presentation, format);
    plan.options = options;
    // save computes these digests again in the same way; the two sides must stay in step or every
    // plan would look stale.
    plan.sourceFingerprint = sourceFingerprint(presentation);
    plan.modelFingerprint = modelFingerprint(presentation);
    plan.optionsFingerprint = Fingerprint::of(options);

    std::optional<WriteResult> written;
    try {
        written = lookUp(plan.format).implementation()->write(presentation, options);
    } catch (const SlideError& error) {
        std::optional<std::string_view> code = refusalCode(error);
        // Failures that are not refusals, and errors other than SlideError, leave planSave without
        // a plan.
        if (!code) throw;
        plan.diagnostics.push_back(refusalDiagnostic(*code, error));
    }
    if (written) {
        plan.diagnostics = written->diagnostics();
        // This runs outside the try, so an error from planParts is thrown on and does not become a
        // diagnostic. Other formats keep an empty action list and no profile.
        if (plan.format == PresentationFormat::pptx || plan.format == PresentationFormat::pptm)
            planParts(plan, presentation, written->data);
        // The move comes last because planParts still reads the written data.
        plan.result = std::move(written);
    }
    checkCancellation();
    // find leaves the identity absent for an unregistered format instead of throwing, so a refused
    // plan can still be returned.
    if (auto registered = codecs_.find(plan.format); registered != codecs_.end())
        plan.codecIdentity = registered->second.identity();
    return plan;
}

WriteResult CodecSet::save(const Presentation& presentation, const SavePlan& plan,
                           std::optional<WriteOptions> options) const {
    checkCancellation();
    const Codec& codec = lookUp(plan.format);
    // A plan made without a registered codec counts as stale even if one has been registered
    // since.
    if (!plan.codecIdentity || *plan.codecIdentity != codec.identity()) throw SlideError::stalePlan();
    if (sourceFingerprint(presentation) != plan.sourceFingerprint) throw SlideError::stalePlan();
    if (modelFingerprint(presentation) != plan.modelFingerprint) throw SlideError::stalePlan();
    // Omitted options mean the plan's own, which are still hashed, so editing plan.options after
    // planning also makes the plan stale.
    if (Fingerprint::of(options.value_or(plan.options)) != plan.optionsFingerprint) throw SlideError::stalePlan();
    // Staleness is tested first, so a refused plan that is also out of date reports stalePlan and
    // not its old messages.
    if (!plan.canSave()) {
        std::string messages;
        for (const SlideDiagnostic& diagnostic : plan.diagnostics) {
            if (!messages.empty()) messages += "; ";
            messages += diagnostic.message;
        }
        throw SlideError::unsafeEdit(messages);
    }
    checkCancellation();
    // canSave has established that the result exists. It is copied out of the const plan, so the
    // same plan can be saved again.
    return *plan.result;
}

WriteResult CodecSet::saveFile(const std::filesystem::path& file, const Presentation& presentation,
                               const SavePlan& plan, std::optional<WriteOptions> options) const {
    checkCancellation();
    const std::string extension = writtenExtension(file);
    // An extension that names no known format passes; only one that names a different format is
    // refused.
    if (auto named = presentationFormatForFileExtension(extension); named && *named != plan.format)
        throw SlideError::outputFormatMismatch(plan.format, extension);
    // All plan checks finish before the target is touched, so a stale or refused plan writes
    // nothing.
    WriteResult result = save(presentation, plan, options);
    checkCancellation();
    FileTarget::forPath(file.string()).write(result.data);
    return result;
}

}  // namespace quillary::slides

namespace quillary::json {

using slides::SavePartAction;

SavePartAction::Kind Codec<SavePartAction::Kind, void>::decode(const Json& value) {
    return slides::detail::decodeRawName(slides::kindNames, value, "Kind");
}

Json Codec<SavePartAction::Kind, void>::encode(SavePartAction::Kind value) {
    return slides::detail::encodeRawName(slides::kindNames, value);
}

// expandedBytes is a required field for removed parts too, where planParts sets it to 0.
constexpr auto savePartActionFields =
    fields(field::required("part", &SavePartAction::part), field::required("kind", &SavePartAction::kind),
           field::required("expandedBytes", &SavePartAction::expandedBytes));
QUILLARY_JSON_FIELD_CODEC(SavePartAction, savePartActionFields)

}  // namespace quillary::json
