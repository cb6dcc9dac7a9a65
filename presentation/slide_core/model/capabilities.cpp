/*
 * Answers questions about a codec's stated capabilities, sums up what a presentation holds of its
 * source package, and converts both kinds of data to and from JSON. Lookups fall back to
 * unverified instead of failing. The summary is computed afresh from the slides, the read warnings
 * and the stored package on each call. Two name tables tie the enumerations to their texts, and
 * field lists tie the structures to their JSON keys; maps keyed by an enumeration go through
 * FlatMapCodec.
 */
#include "presentation/slide_core/model/capabilities.h"

#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::slides {

namespace {

// The same texts serve rawValue, the lookup from text and the JSON codec, so changing one also
// changes which JSON can be read back. The size in the type has to grow with the enumeration.
constexpr detail::RawNames<CapabilityOperation, 8> operationNames{{
    {CapabilityOperation::inspect, "inspect"},
    {CapabilityOperation::read, "read"},
    {CapabilityOperation::create, "create"},
    {CapabilityOperation::edit, "edit"},
    {CapabilityOperation::preserve, "preserve"},
    {CapabilityOperation::convert, "convert"},
    {CapabilityOperation::render, "render"},
    {CapabilityOperation::play, "play"},
}};

constexpr detail::RawNames<CapabilityStatus, 6> statusNames{{
    {CapabilityStatus::supported, "supported"},
    {CapabilityStatus::partial, "partial"},
    {CapabilityStatus::preserveOnly, "preserveOnly"},
    {CapabilityStatus::unsupported, "unsupported"},
    {CapabilityStatus::notApplicable, "notApplicable"},
    {CapabilityStatus::unverified, "unverified"},
}};

}  // namespace

std::string_view rawValue(CapabilityOperation operation) { return detail::rawName(operationNames, operation); }
std::optional<CapabilityOperation> capabilityOperationFromRawValue(std::string_view raw) {
    return detail::fromRawName(operationNames, raw);
}
std::string_view rawValue(CapabilityStatus status) { return detail::rawName(statusNames, status); }
std::optional<CapabilityStatus> capabilityStatusFromRawValue(std::string_view raw) {
    return detail::fromRawName(statusNames, raw);
}

CapabilityStatus CodecCapabilities::status(CapabilityOperation operation) const {
    auto found = operations.find(operation);
    return found == operations.end() ? CapabilityStatus::unverified : found->second;
}

FeatureCapability CodecCapabilities::capability(const FeatureID& feature, CapabilityOperation operation,
                                                const CapabilityProfile& profile) const {
    // The search runs through all rows instead of stopping at the first hit, because a second hit
    // changes the answer: two rows that both say supported for the same feature, operation and
    // profile give unverified. The pointer refers into `features` and is copied out on return.
    const FeatureCapability* match = nullptr;
    int matches = 0;
    for (const FeatureCapability& row : features) {
        if (row.feature == feature && row.operation == operation && row.profile == profile) {
            match = &row;
            ++matches;
        }
    }
    if (matches == 1) return *match;
    // A claim stated twice is as good as none.
    return FeatureCapability{feature, profile, operation, CapabilityStatus::unverified, {}, {}};
}

PreservationSummary Presentation::preservationSummary() const {
    PreservationSummary summary;
    summary.sourceFormat = sourceFormat;

    // An explicit stack replaces recursion, so deeply nested groups cost heap memory and not call
    // stack. The pointers refer to elements owned by the slides, which this const method leaves
    // unchanged. Elements come off in reverse order, which makes no difference to a count.
    std::vector<const Element*> work;
    for (const Slide& slide : slides) {
        for (const Element& element : slide.elements) work.push_back(&element);
    }
    while (!work.empty()) {
        const Element* element = work.back();
        work.pop_back();
        // Counting an opaque element does not end the descent. An opaque element with one opaque
        // child adds 2.
        if (element->kind == ElementKind::opaque) ++summary.opaqueElementCount;
        for (const Element& child : element->children) work.push_back(&child);
    }

    // A code seen for the first time starts from zero, since the map creates its entry that way.
    // Two warnings of one code with counts 2 and 3 give a single entry of 5.
    for (const SlideWarning& warning : readWarnings) summary.warningCounts[warning.code] += warning.count;

    // Without a stored package, hasOriginal stays false and the byte and part figures stay at
    // zero.
    if (storage) {
        summary.hasOriginal = true;
        summary.originalBytes = static_cast<std::int64_t>(storage->data.size());
        summary.retainedPartCount = static_cast<std::int64_t>(storage->archive.paths().size());
    }
    return summary;
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

namespace {

// A map keyed by an enumeration is one flat list alternating key and value; a repeated key
// takes the later value.
template <class Key, class Value>
struct FlatMapCodec {
    // The list ["read", "supported", "edit", "partial"] gives two entries, and an empty list gives
    // an empty map.
    static std::map<Key, Value> decode(const Json& value) {
        const Json& list = requireArray(value);
        // An odd length leaves a key without a value, so the list is refused before any entry is
        // decoded.
        if (list.size() % 2 != 0)
            throw Error(ErrorKind::dataCorrupted, "Unkeyed container reached end before value in key-value pair.");
        std::map<Key, Value> map;
        for (std::size_t i = 0; i < list.size(); i += 2) {
            // The index handed on is the place in the flat list, not the number of the pair: the
            // second pair has its key at 2 and its value at 3. The key is decoded first, so when
            // both are bad the key's error is the one raised.
            Key key = atIndex(i, [&] { return json::decode<Key>(list[i]); });
            map[key] = atIndex(i + 1, [&] { return json::decode<Value>(list[i + 1]); });
        }
        return map;
    }
    // Entries come out in the map's key order, so equal maps give equal lists however they were
    // filled. For CapabilityOperation that is the order of the cases in the enumeration, and
    // reordering them would reorder the JSON.
    static Json encode(const std::map<Key, Value>& map) {
        Json list = Json::array();
        for (const auto& [key, value] : map) {
            list.push_back(json::encode(key));
            list.push_back(json::encode(value));
        }
        return list;
    }
};

}  // namespace

CapabilityOperation Codec<CapabilityOperation>::decode(const Json& value) {
    return slides::detail::decodeRawName(operationNames, value, "CapabilityOperation");
}
Json Codec<CapabilityOperation>::encode(const CapabilityOperation& value) {
    return slides::detail::encodeRawName(operationNames, value);
}

CapabilityStatus Codec<CapabilityStatus>::decode(const Json& value) {
    return slides::detail::decodeRawName(statusNames, value, "CapabilityStatus");
}
Json Codec<CapabilityStatus>::encode(const CapabilityStatus& value) {
    return slides::detail::encodeRawName(statusNames, value);
}

// Any string is accepted, so a profile outside the predefined constants survives a round trip
// unchanged.
CapabilityProfile Codec<CapabilityProfile>::decode(const Json& value) {
    return CapabilityProfile(json::decode<std::string>(value));
}
Json Codec<CapabilityProfile>::encode(const CapabilityProfile& value) { return Json(value.rawValue); }

// The quoted names are the JSON keys and stand apart from the member names, so renaming a member
// need not alter the stored form.
constexpr auto capabilityEvidenceFields =
    fields(field::required("id", &CapabilityEvidence::id), field::required("fixture", &CapabilityEvidence::fixture),
           field::required("fixtureSHA256", &CapabilityEvidence::fixtureSHA256),
           field::required("test", &CapabilityEvidence::test), field::required("scope", &CapabilityEvidence::scope));
QUILLARY_JSON_FIELD_CODEC(CapabilityEvidence, capabilityEvidenceFields)

constexpr auto featureCapabilityFields = fields(
    field::required("feature", &FeatureCapability::feature), field::required("profile", &FeatureCapability::profile),
    field::required("operation", &FeatureCapability::operation), field::required("status", &FeatureCapability::status),
    field::required("evidence", &FeatureCapability::evidence), field::required("notes", &FeatureCapability::notes));
QUILLARY_JSON_FIELD_CODEC(FeatureCapability, featureCapabilityFields)

constexpr auto codecCapabilitiesFields = fields(
    field::required("format", &CodecCapabilities::format),
    field::required<FlatMapCodec<CapabilityOperation, CapabilityStatus>>("operations", &CodecCapabilities::operations),
    field::required("notes", &CodecCapabilities::notes), field::required("features", &CodecCapabilities::features));
// The `operations` field names its codec explicitly, which is what gives it the flat list form.
QUILLARY_JSON_FIELD_CODEC(CodecCapabilities, codecCapabilitiesFields)

constexpr auto preservationSummaryFields =
    fields(field::optional("sourceFormat", &PreservationSummary::sourceFormat),
           field::required("hasOriginal", &PreservationSummary::hasOriginal),
           field::required("originalBytes", &PreservationSummary::originalBytes),
           field::required("retainedPartCount", &PreservationSummary::retainedPartCount),
           field::required("opaqueElementCount", &PreservationSummary::opaqueElementCount),
           field::required<FlatMapCodec<SlideWarning::Code, std::int64_t>>("warningCounts",
                                                                           &PreservationSummary::warningCounts));
// Only sourceFormat may be absent. The figures are required even for a presentation without an
// original, where they are written as false and zero.
QUILLARY_JSON_FIELD_CODEC(PreservationSummary, preservationSummaryFields)

}  // namespace quillary::json
