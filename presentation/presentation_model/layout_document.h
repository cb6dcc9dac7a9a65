#pragma once

// The top of the layout model: a laid-out presentation, its slides, the notices that travel with
// it and the error the layout engine throws instead of returning a document.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "presentation/presentation_model/layout_gradient.h"
#include "presentation/presentation_model/layout_node.h"
#include "presentation/presentation_model/layout_values.h"

namespace quillary::layout {

// One diagnostic in Japanese with a dotted code: "layout.<topic>" for the engine's own,
// "reader.<code>" for carried-over read diagnostics. An absent ID is not an empty one.
struct LayoutNotice {
    std::string code;
    std::string message;
    std::optional<std::string> slideID;
    std::optional<std::string> elementID;

    LayoutNotice() = default;
    LayoutNotice(std::string code, std::string message, std::optional<std::string> slideID = std::nullopt,
                 std::optional<std::string> elementID = std::nullopt)
        : code(std::move(code)),
          message(std::move(message)),
          slideID(std::move(slideID)),
          elementID(std::move(elementID)) {}

    bool operator==(const LayoutNotice&) const = default;
};

struct LayoutSlide {
    std::string id;
    std::string name;
    LayoutSize size;
    LayoutColor background;  // painted over the whole page first
    bool isHidden = false;
    std::vector<LayoutNode> nodes;  // drawing order: the first is bottom-most
    std::string notes;
    std::string extractedText;
    std::vector<LayoutNotice> notices;
    std::optional<std::vector<LayoutTable>> tables;
    std::optional<LayoutGradient> backgroundGradient;  // painted over `background`
    // Painted over `background` instead of the gradient, the picture before the pattern.
    std::optional<LayoutPictureFill> backgroundPicture;
    std::optional<LayoutPatternFill> backgroundPattern;

    LayoutSlide() = default;
    LayoutSlide(std::string id, std::string name, LayoutSize size, LayoutColor background, bool isHidden,
                std::vector<LayoutNode> nodes, std::string notes, std::string extractedText,
                std::vector<LayoutNotice> notices, std::optional<std::vector<LayoutTable>> tables = std::nullopt,
                std::optional<LayoutGradient> backgroundGradient = std::nullopt,
                std::optional<LayoutPictureFill> backgroundPicture = std::nullopt,
                std::optional<LayoutPatternFill> backgroundPattern = std::nullopt)
        : id(std::move(id)),
          name(std::move(name)),
          size(size),
          background(background),
          isHidden(isHidden),
          nodes(std::move(nodes)),
          notes(std::move(notes)),
          extractedText(std::move(extractedText)),
          notices(std::move(notices)),
          tables(std::move(tables)),
          backgroundGradient(std::move(backgroundGradient)),
          backgroundPicture(std::move(backgroundPicture)),
          backgroundPattern(std::move(backgroundPattern)) {}

    bool operator==(const LayoutSlide&) const = default;
};

struct LayoutDocument {
    // The version of the layout model this code writes.
    static constexpr std::int64_t currentSchemaVersion = 8;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::string title;
    std::vector<LayoutSlide> slides;
    std::map<std::string, Bytes> assets;  // image bytes by asset ID
    std::vector<LayoutNotice> notices;    // about the whole document

    bool operator==(const LayoutDocument&) const = default;
};

// The error of the layout engine's entry points. Its text form is a fixed Japanese prefix
// followed directly by the detail.
class LayoutError : public std::runtime_error {
public:
    enum class Kind { invalidGeometry, limitExceeded, unsupportedFormat };

    static LayoutError invalidGeometry(std::string detail);
    static LayoutError limitExceeded(std::string detail);
    static LayoutError unsupportedFormat();

    Kind kind() const { return kind_; }
    // What is wrong or which limit; empty for unsupportedFormat.
    const std::string& detail() const { return detail_; }
    std::string description() const { return what(); }

    bool operator==(const LayoutError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    LayoutError(Kind kind, std::string detail, const std::string& description)
        : std::runtime_error(description), kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace quillary::layout
