#include "presentation/slide_core/model/capabilities.h"

#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/model/presentation.h"

namespace quillary::slides {

namespace {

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

    std::vector<const Element*> work;
    for (const Slide& slide : slides) {
        for (const Element& element : slide.elements) work.push_back(&element);
    }
    while (!work.empty()) {
        const Element* element = work.back();
        work.pop_back();
        if (element->kind == ElementKind::opaque) ++summary.opaqueElementCount;
        for (const Element& child : element->children) work.push_back(&child);
    }

    for (const SlideWarning& warning : readWarnings) summary.warningCounts[warning.code] += warning.count;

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
Json encodeFlatMap(const std::map<Key, Value>& map) {
    Json list = Json::array();
    for (const auto& [key, value] : map) {
        list.push_back(json::encode(key));
        list.push_back(json::encode(value));
    }
    return list;
}

template <class Key, class Value>
std::map<Key, Value> decodeFlatMap(const Json& value) {
    const Json& list = requireArray(value);
    if (list.size() % 2 != 0)
        throw Error(ErrorKind::dataCorrupted, "Unkeyed container reached end before value in key-value pair.");
    std::map<Key, Value> map;
    for (std::size_t i = 0; i < list.size(); i += 2) {
        Key key = atIndex(i, [&] { return json::decode<Key>(list[i]); });
        map[key] = atIndex(i + 1, [&] { return json::decode<Value>(list[i + 1]); });
    }
    return map;
}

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

CapabilityProfile Codec<CapabilityProfile>::decode(const Json& value) {
    return CapabilityProfile(json::decode<std::string>(value));
}
Json Codec<CapabilityProfile>::encode(const CapabilityProfile& value) { return Json(value.rawValue); }

CapabilityEvidence Codec<CapabilityEvidence>::decode(const Json& value) {
    return CapabilityEvidence{required<std::string>(value, "id"), required<std::string>(value, "fixture"),
                              required<std::string>(value, "fixtureSHA256"), required<std::string>(value, "test"),
                              required<std::string>(value, "scope")};
}

Json Codec<CapabilityEvidence>::encode(const CapabilityEvidence& value) {
    Json object = Json::object();
    object["id"] = value.id;
    object["fixture"] = value.fixture;
    object["fixtureSHA256"] = value.fixtureSHA256;
    object["test"] = value.test;
    object["scope"] = value.scope;
    return object;
}

FeatureCapability Codec<FeatureCapability>::decode(const Json& value) {
    FeatureCapability row;
    row.feature = required<FeatureID>(value, "feature");
    row.profile = required<CapabilityProfile>(value, "profile");
    row.operation = required<CapabilityOperation>(value, "operation");
    row.status = required<CapabilityStatus>(value, "status");
    row.evidence = required<std::vector<CapabilityEvidence>>(value, "evidence");
    row.notes = required<std::string>(value, "notes");
    return row;
}

Json Codec<FeatureCapability>::encode(const FeatureCapability& value) {
    Json object = Json::object();
    object["feature"] = json::encode(value.feature);
    object["profile"] = json::encode(value.profile);
    object["operation"] = json::encode(value.operation);
    object["status"] = json::encode(value.status);
    object["evidence"] = json::encode(value.evidence);
    object["notes"] = value.notes;
    return object;
}

CodecCapabilities Codec<CodecCapabilities>::decode(const Json& value) {
    CodecCapabilities capabilities;
    capabilities.format = required<PresentationFormat>(value, "format");
    const Json operations = required<Json>(value, "operations");
    capabilities.operations =
        atKey("operations", [&] { return decodeFlatMap<CapabilityOperation, CapabilityStatus>(operations); });
    capabilities.notes = required<std::string>(value, "notes");
    capabilities.features = required<std::vector<FeatureCapability>>(value, "features");
    return capabilities;
}

Json Codec<CodecCapabilities>::encode(const CodecCapabilities& value) {
    Json object = Json::object();
    object["format"] = json::encode(value.format);
    object["operations"] = encodeFlatMap(value.operations);
    object["notes"] = value.notes;
    object["features"] = json::encode(value.features);
    return object;
}

PreservationSummary Codec<PreservationSummary>::decode(const Json& value) {
    PreservationSummary summary;
    summary.sourceFormat = optional<PresentationFormat>(value, "sourceFormat");
    summary.hasOriginal = required<bool>(value, "hasOriginal");
    summary.originalBytes = required<std::int64_t>(value, "originalBytes");
    summary.retainedPartCount = required<std::int64_t>(value, "retainedPartCount");
    summary.opaqueElementCount = required<std::int64_t>(value, "opaqueElementCount");
    const Json warningCounts = required<Json>(value, "warningCounts");
    summary.warningCounts =
        atKey("warningCounts", [&] { return decodeFlatMap<SlideWarning::Code, std::int64_t>(warningCounts); });
    return summary;
}

Json Codec<PreservationSummary>::encode(const PreservationSummary& value) {
    Json object = Json::object();
    putOptional(object, "sourceFormat", value.sourceFormat);
    object["hasOriginal"] = value.hasOriginal;
    object["originalBytes"] = value.originalBytes;
    object["retainedPartCount"] = value.retainedPartCount;
    object["opaqueElementCount"] = value.opaqueElementCount;
    object["warningCounts"] = encodeFlatMap(value.warningCounts);
    return object;
}

}  // namespace quillary::json
