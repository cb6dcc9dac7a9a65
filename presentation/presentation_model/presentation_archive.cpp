/*
 * Checks a presentation archive against limits chosen by the caller and converts it to and from
 * canonical JSON. Encoding validates first, then writes the text and measures it; decoding
 * measures the bytes first, then parses them, builds the records and validates those. One
 * Validator object serves one run, and its checks are ordered so that later ones can rely on
 * earlier ones. Field lists tie JSON keys to members, while the tree of source elements is walked
 * by recursive functions that carry the depth along.
 */
#include "presentation/presentation_model/presentation_archive.h"

#include <cmath>
#include <filesystem>
#include <unordered_set>

#include "base/json_fields.h"
#include "presentation/presentation_model/layout_json.h"

namespace quillary::layout {

PresentationArchiveError PresentationArchiveError::invalid(std::string detail) {
    std::string description = "中間形式の情報が不正です: " + detail;
    // The detail is moved only now, after the description has copied its text.
    return PresentationArchiveError(Kind::invalid, std::move(detail), description);
}

PresentationArchiveError PresentationArchiveError::limit(std::string detail) {
    std::string description = "中間形式の上限を超えました: " + detail;
    return PresentationArchiveError(Kind::limit, std::move(detail), description);
}

PresentationArchiveError PresentationArchiveError::unsupportedVersion() {
    return PresentationArchiveError(Kind::unsupportedVersion, {}, "中間形式またはレイアウトの版を読み取れません。");
}

namespace {

// Longest side of a slide or node; the bound itself still passes.
constexpr double maxLength = 100'000;
constexpr double minTextScale = 0.000001;
// Bounds two things in checkNode: a scale factor itself, and a node's side multiplied by its
// factor.
constexpr double maxTextScale = 1'000'000;

bool isFinite(const LayoutTransform& t) {
    return std::isfinite(t.a) && std::isfinite(t.b) && std::isfinite(t.c) && std::isfinite(t.d) &&
           std::isfinite(t.tx) && std::isfinite(t.ty);
}

// Finite and within [0, maxLength]; negative zero passes.
bool isNodeLength(double value) { return std::isfinite(value) && value >= 0 && value <= maxLength; }

// A bare name: one path component that names no directory of its own.
bool isBareFileName(const std::string& name) {
    // filename() returns these three unchanged, so the comparison below would accept them.
    if (name.empty() || name == "." || name == "..") return false;
    // A directory part is dropped by filename(): "a/b" yields "b", which differs from the whole
    // name and is refused.
    return std::filesystem::path(name).filename().native() == name;
}

// The IDs met so far, viewing into the archive being checked.
using IDSet = std::unordered_set<std::string_view>;

// Keeps references to the archive and the limits, so both must outlive it. The element counter is
// never reset, which makes an instance good for a single run.
class Validator {
public:
    Validator(const PresentationArchive& archive, const PresentationArchiveLimits& limits)
        : archive_(archive), limits_(limits) {}

    // The order matters. checkLimits has to come before the slide, source and asset checks,
    // because those cast limits to std::uint64_t, where -1 would turn into a huge bound. It also
    // decides which error is reported when an archive has several problems.
    void run() {
        checkVersion();
        checkLimits();
        checkSlideCounts();
        if (archive_.source) checkSource(*archive_.source);
        checkAssets();
        checkLayoutSlides();
        checkSourceSlides();
    }

private:
    void checkVersion() const {
        const LayoutDocument& layout = archive_.layout;
        // The archive's own version must match exactly, while the layout schema may be any version
        // from 1 up to the current one.
        if (archive_.format != PresentationArchive::formatIdentifier ||
            archive_.formatVersion != PresentationArchive::currentFormatVersion || layout.schemaVersion < 1 ||
            layout.schemaVersion > LayoutDocument::currentSchemaVersion)
            throw PresentationArchiveError::unsupportedVersion();
    }

    void checkLimits() const {
        for (std::int64_t limit : {limits_.maxEncodedBytes, limits_.maxSourceBytes, limits_.maxAssetBytes,
                                   limits_.maxNodes, limits_.maxSlides})
            if (limit < 0) throw PresentationArchiveError::limit("負の上限");
    }

    void checkSlideCounts() const {
        // Safe to cast because checkLimits has already refused negative values.
        auto maxSlides = static_cast<std::uint64_t>(limits_.maxSlides);
        if (archive_.layout.slides.size() > maxSlides || archive_.sourceSlides.size() > maxSlides)
            throw PresentationArchiveError::limit("ページ数");
    }

    void checkSource(const ArchivedPresentationSource& source) const {
        if (source.data.size() > static_cast<std::uint64_t>(limits_.maxSourceBytes))
            throw PresentationArchiveError::limit("原本サイズ");
        if (!isBareFileName(source.fileName) || source.mediaType.empty())
            throw PresentationArchiveError::invalid("原本の名前・形式");
    }

    // In key order, so the error reported for a given archive is always the same.
    void checkAssets() const {
        // Running sum over the assets, compared after each one: with a limit of 10, two assets of
        // 6 bytes pass at 6 and fail at 12.
        std::uint64_t total = 0;
        auto maxAssetBytes = static_cast<std::uint64_t>(limits_.maxAssetBytes);
        for (const auto& [key, bytes] : archive_.layout.assets) {
            if (key.empty()) throw PresentationArchiveError::invalid("素材ID");
            total += bytes.size();
            if (total > maxAssetBytes) throw PresentationArchiveError::limit("素材サイズ");
        }
    }

    // Slide IDs must be unique in the layout and node IDs within their slide, while the node count
    // runs on over all slides. The ID sets hold views into the archive's strings, so nothing may
    // change the archive during the check.
    void checkLayoutSlides() {
        IDSet slideIDs;
        IDSet nodeIDs;
        std::int64_t nodeCount = 0;
        for (const LayoutSlide& slide : archive_.layout.slides) {
            if (slide.id.empty() || !slideIDs.insert(slide.id).second)
                throw PresentationArchiveError::invalid("ページIDの重複・欠落");
            const LayoutSize& size = slide.size;
            // A slide needs an area, so a side of 0 is refused here although isNodeLength accepts
            // it for nodes.
            if (!(isNodeLength(size.width) && size.width > 0 && isNodeLength(size.height) && size.height > 0))
                throw PresentationArchiveError::invalid("ページ寸法");
            // Starting afresh lets two slides use the same node ID.
            nodeIDs.clear();
            for (const LayoutNode& node : slide.nodes) {
                // Counted before the ID is looked at, so the limit error wins over a bad ID. With
                // maxNodes at 2, the third node throws.
                if (++nodeCount > limits_.maxNodes) throw PresentationArchiveError::limit("ノード数");
                if (node.id.empty() || !nodeIDs.insert(node.id).second)
                    throw PresentationArchiveError::invalid("ノードIDの重複・欠落");
                checkNode(node);
            }
        }
    }

    static void checkNode(const LayoutNode& node) {
        if (!isNodeLength(node.size.width) || !isNodeLength(node.size.height) || !isFinite(node.transform))
            throw PresentationArchiveError::invalid("ノード寸法・変換");
        if (node.stroke) {
            // A width of 0 and dash lengths of 0 pass, and an empty dash list leaves the result to
            // the width alone.
            bool valid = std::isfinite(node.stroke->width) && node.stroke->width >= 0;
            for (double length : node.stroke->dash) valid = valid && std::isfinite(length) && length >= 0;
            if (!valid) throw PresentationArchiveError::invalid("線幅・破線");
        }
        if (node.textScale) {
            double sx = node.textScale->width;
            double sy = node.textScale->height;
            auto inRange = [](double factor) {
                return std::isfinite(factor) && factor >= minTextScale && factor <= maxTextScale;
            };
            // The scaled side is bounded as well as the factor: a width of 100000 passes with a
            // factor of 10, giving exactly 1000000, and fails with 11. The sides are already known
            // to be finite here.
            if (!inRange(sx) || !inRange(sy) || !(node.size.width * sx <= maxTextScale) ||
                !(node.size.height * sy <= maxTextScale))
                throw PresentationArchiveError::invalid("文字のグループ倍率");
        }
        if (node.shadow) {
            const LayoutShadow& shadow = *node.shadow;
            // Offsets may have either sign; only a negative blur is refused.
            if (!std::isfinite(shadow.offsetX) || !std::isfinite(shadow.offsetY) || !std::isfinite(shadow.blur) ||
                shadow.blur < 0)
                throw PresentationArchiveError::invalid("影");
        }
    }

    // Source slides have an ID set of their own, so they may share IDs with layout slides. An
    // element ID must be unique in its slide's whole tree, since one set is handed down through
    // all levels.
    void checkSourceSlides() {
        IDSet slideIDs;
        IDSet elementIDs;
        for (const ArchivedSourceSlide& slide : archive_.sourceSlides) {
            if (slide.id.empty() || !slideIDs.insert(slide.id).second)
                throw PresentationArchiveError::invalid("原本ページID");
            elementIDs.clear();
            visitElements(slide.elements, 0, elementIDs);
        }
    }

    // The depth is checked before a list is entered, so the recursion never goes past the limit.
    void visitElements(const std::vector<ArchivedSourceElement>& elements, int depth, IDSet& ids) {
        if (depth > PresentationArchive::maxSourceDepth) throw PresentationArchiveError::limit("原本の階層深さ");
        for (const ArchivedSourceElement& element : elements) {
            // Counts over all source slides and apart from the layout nodes, so each of the two
            // counts may reach maxNodes.
            if (++elementCount_ > limits_.maxNodes) throw PresentationArchiveError::limit("原本ノード数");
            if (element.id.empty() || !ids.insert(element.id).second)
                throw PresentationArchiveError::invalid("原本要素ID");
            visitElements(element.children, depth + 1, ids);
        }
    }

    const PresentationArchive& archive_;
    const PresentationArchiveLimits& limits_;
    std::int64_t elementCount_ = 0;
};

// ---- JSON form ---------------------------------------------------------------------------------

// An object with room for its keys: growing an object copies the members it already holds.
Json objectWithRoom(std::size_t keys) {
    Json object = Json::object();
    // Relies on Json keeping its members in a container that has reserve().
    object.get_ref<Json::object_t&>().reserve(keys);
    return object;
}

// A source element's keys but "children", which is read with the depth it stands at.
constexpr auto sourceElementFields =
    json::fields(json::field::required("id", &ArchivedSourceElement::id),
                 json::field::required("name", &ArchivedSourceElement::name),
                 json::field::required("kind", &ArchivedSourceElement::kind),
                 json::field::required("isTextBox", &ArchivedSourceElement::isTextBox));

Json encodeElements(const std::vector<ArchivedSourceElement>& elements) {
    Json array = Json::array();
    for (const ArchivedSourceElement& element : elements) {
        // Room for the four listed fields and "children".
        Json object = objectWithRoom(5);
        sourceElementFields.encodeInto(element, object);
        // Written even when the list is empty.
        object["children"] = encodeElements(element.children);
        array.push_back(std::move(object));
    }
    return array;
}

// Source elements are read with an explicit depth: a tree deeper than validation allows fails
// here, with validation's error, so outside input can never make the reading, comparing or
// destroying of records recurse without bound.
std::vector<ArchivedSourceElement> decodeElements(const Json& value, int depth) {
    // Tested before the value is looked at, so a list beyond the limit is refused without reading
    // its items.
    if (depth > PresentationArchive::maxSourceDepth) throw PresentationArchiveError::limit("原本の階層深さ");
    const Json& array = json::requireArray(value);
    std::vector<ArchivedSourceElement> elements;
    elements.reserve(array.size());
    std::size_t index = 0;
    for (const Json& item : array) {
        // The position goes along with the work for one item, so the index must advance exactly
        // once per item.
        elements.push_back(json::atIndex(index++, [&] {
            ArchivedSourceElement element;
            // Reads the four plain fields; the children follow separately because they need depth
            // + 1.
            sourceElementFields.decodeInto(item, element);
            element.children = json::requiredWith(
                item, "children", [&](const Json& children) { return decodeElements(children, depth + 1); });
            return element;
        }));
    }
    return elements;
}

// A slide's elements: the top of their tree.
struct SlideElementsCodec {
    // Starts at depth 0, as checkSourceSlides does, so reading and validation count depth alike.
    static std::vector<ArchivedSourceElement> decode(const Json& value) { return decodeElements(value, 0); }
    static Json encode(const std::vector<ArchivedSourceElement>& elements) { return encodeElements(elements); }
};

// The layout with its own check that every number can be written.
struct LayoutDocumentCodec {
    static LayoutDocument decode(const Json& value) { return fromJSON<LayoutDocument>(value); }
    // A number JSON cannot hold makes toJSON fail with LayoutJSONWriteError, which encodedJSON
    // passes on to its caller.
    static Json encode(const LayoutDocument& layout) { return toJSON(layout); }
};

constexpr auto sourceFields = json::fields(json::field::required("fileName", &ArchivedPresentationSource::fileName),
                                           json::field::required("mediaType", &ArchivedPresentationSource::mediaType),
                                           json::field::required("data", &ArchivedPresentationSource::data));

constexpr auto sourceSlideFields = json::fields(
    json::field::required("id", &ArchivedSourceSlide::id), json::field::required("name", &ArchivedSourceSlide::name),
    json::field::optional("layoutPart", &ArchivedSourceSlide::layoutPart),
    json::field::required<SlideElementsCodec>("elements", &ArchivedSourceSlide::elements),
    json::field::optional("propertiesJSON", &ArchivedSourceSlide::propertiesJSON));

}  // namespace

}  // namespace quillary::layout

namespace quillary::json {

// The two specialisations must come before archiveFields, whose "source" and "sourceSlides" fields
// need them. They belong in the namespace of the Codec template, so the layout namespace is closed
// and opened again around them.
template <>
struct Codec<layout::ArchivedPresentationSource> : FieldListCodec<layout::sourceFields> {};
template <>
struct Codec<layout::ArchivedSourceSlide> : FieldListCodec<layout::sourceSlideFields> {};

}  // namespace quillary::json

namespace quillary::layout {

namespace {

// "source" may be absent, while the other four keys are required even when the slide list is
// empty.
constexpr auto archiveFields =
    json::fields(json::field::required("format", &PresentationArchive::format),
                 json::field::required("formatVersion", &PresentationArchive::formatVersion),
                 json::field::required<LayoutDocumentCodec>("layout", &PresentationArchive::layout),
                 json::field::optional("source", &PresentationArchive::source),
                 json::field::required("sourceSlides", &PresentationArchive::sourceSlides));

}  // namespace

void PresentationArchive::validate(const PresentationArchiveLimits& limits) const { Validator(*this, limits).run(); }

Bytes PresentationArchive::encodedJSON(const PresentationArchiveLimits& limits) const {
    // Also ensures that maxEncodedBytes is not negative, which the cast below relies on.
    validate(limits);
    std::string text = json::writeCanonical(archiveFields.encode(*this));
    // Measured on the finished text, where bytes have grown through Base64 from three to four
    // characters, so this limit can be hit although the source and asset limits hold.
    if (text.size() > static_cast<std::uint64_t>(limits.maxEncodedBytes))
        throw PresentationArchiveError::limit("JSONサイズ");
    return toBytes(text);
}

PresentationArchive PresentationArchive::decode(ByteView bytes, const PresentationArchiveLimits& limits) {
    // validate has not run yet, so a negative limit is tested here first; the short circuit keeps
    // it away from the cast.
    if (limits.maxEncodedBytes < 0 || bytes.size() > static_cast<std::uint64_t>(limits.maxEncodedBytes))
        throw PresentationArchiveError::limit("JSONサイズ");
    PresentationArchive archive = archiveFields.decode(json::parse(asText(bytes)));
    // The node, slide, source and asset limits are applied only now, once the records exist. Until
    // then the encoded size and the element depth are what bounds the input.
    archive.validate(limits);
    return archive;
}

}  // namespace quillary::layout
