#pragma once

// The presentation archive: one self-contained JSON document holding a laid-out presentation
// together with its source file's bytes and an outline of the source slides and elements, so a
// reader can show the layout without reading the package again and still reach the source.
//
// Every archive is checked against limits the caller chooses before it is written and after it
// is read; no operation returns a partial result. All operations are pure functions of their
// arguments and may run on any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "presentation/presentation_model/layout_document.h"

namespace quillary::layout {

struct ArchivedPresentationSource {
    std::string fileName;  // a bare name without directories
    std::string mediaType;
    Bytes data;

    bool operator==(const ArchivedPresentationSource&) const = default;
};

struct ArchivedSourceElement {
    std::string id;
    std::string name;
    std::string kind;  // the element kind's name
    bool isTextBox = false;
    std::vector<ArchivedSourceElement> children;  // of a group, in order; empty otherwise

    bool operator==(const ArchivedSourceElement&) const = default;
};

struct ArchivedSourceSlide {
    std::string id;
    std::string name;
    std::optional<std::string> layoutPart;  // package path of the slide's layout part
    std::vector<ArchivedSourceElement> elements;
    std::optional<Bytes> propertiesJSON;  // the source slide in its own JSON form

    bool operator==(const ArchivedSourceSlide&) const = default;
};

// Bounds of one archive; the caller chooses every value, none is defaulted.
struct PresentationArchiveLimits {
    std::int64_t maxEncodedBytes;  // the JSON document
    std::int64_t maxSourceBytes;   // the source file
    std::int64_t maxAssetBytes;    // all image assets of the layout together
    std::int64_t maxNodes;         // layout nodes over all slides; separately, source elements at every depth
    std::int64_t maxSlides;        // layout slides, and source slides

    PresentationArchiveLimits(std::int64_t maxEncodedBytes, std::int64_t maxSourceBytes, std::int64_t maxAssetBytes,
                              std::int64_t maxNodes, std::int64_t maxSlides)
        : maxEncodedBytes(maxEncodedBytes),
          maxSourceBytes(maxSourceBytes),
          maxAssetBytes(maxAssetBytes),
          maxNodes(maxNodes),
          maxSlides(maxSlides) {}

    bool operator==(const PresentationArchiveLimits&) const = default;
};

// Describes itself in Japanese: a fixed text, followed directly by the detail where there is one.
class PresentationArchiveError : public std::runtime_error {
public:
    enum class Kind { invalid, limit, unsupportedVersion };

    static PresentationArchiveError invalid(std::string detail);
    static PresentationArchiveError limit(std::string detail);
    static PresentationArchiveError unsupportedVersion();

    Kind kind() const { return kind_; }
    // What is wrong or which limit; empty for unsupportedVersion.
    const std::string& detail() const { return detail_; }
    std::string description() const { return what(); }

    bool operator==(const PresentationArchiveError& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_;
    }

private:
    PresentationArchiveError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

struct PresentationArchive {
    // The one identifier of this archive format, compared exactly.
    static constexpr std::string_view formatIdentifier = "app.quillary.presentation-archive";
    static constexpr std::int64_t currentFormatVersion = 1;
    // Source elements may nest down to this depth (top-level elements are at depth 0).
    static constexpr int maxSourceDepth = 128;

    std::string format{formatIdentifier};
    std::int64_t formatVersion = currentFormatVersion;
    LayoutDocument layout;
    std::optional<ArchivedPresentationSource> source;
    std::vector<ArchivedSourceSlide> sourceSlides;  // in presentation order

    PresentationArchive() = default;
    PresentationArchive(LayoutDocument layout, std::optional<ArchivedPresentationSource> source,
                        std::vector<ArchivedSourceSlide> sourceSlides)
        : layout(std::move(layout)), source(std::move(source)), sourceSlides(std::move(sourceSlides)) {}

    // Runs the checks in a fixed order and fails with the first: PresentationArchiveError
    // unsupportedVersion (format, format version or layout schema), limit (a negative limit,
    // slide counts, source size, asset total, node and source element counts, source depth) or
    // invalid (file name and media type, asset IDs, slide and node IDs, sizes, transforms,
    // strokes, text scales, shadows, source slide and element IDs).
    void validate(const PresentationArchiveLimits& limits) const;

    // Compact JSON with sorted keys at every level and bytes as Base64. Fails with the error of
    // `validate`, LayoutJSONWriteError for a number JSON cannot hold, json::Error for text that
    // is not UTF-8, or PresentationArchiveError::limit("JSONサイズ") above maxEncodedBytes.
    Bytes encodedJSON(const PresentationArchiveLimits& limits) const;

    // Reads and checks an archive. Fails with PresentationArchiveError::limit("JSONサイズ") above
    // maxEncodedBytes, before parsing; json::Error for bytes that do not decode;
    // PresentationArchiveError::limit("原本の階層深さ") for a source element tree deeper than
    // allowed, found while decoding so that none of it is built; then the errors of `validate`.
    static PresentationArchive decode(ByteView bytes, const PresentationArchiveLimits& limits);

    bool operator==(const PresentationArchive&) const = default;
};

}  // namespace quillary::layout
