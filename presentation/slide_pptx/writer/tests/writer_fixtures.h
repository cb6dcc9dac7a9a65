#pragma once

// Shared pieces of the writer tests: valid model values, presentations that carry a kept package
// built by the test, and the reopening of a written package with every XML part parsed.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/zip/package_archive.h"
#include "presentation/slide_pptx/writer/model_validation.h"

namespace quillary::slides::writer_test {

inline Theme validTheme() {
    Theme theme;
    theme.name = "Office";
    theme.titleFont.family = "Calibri Light";
    theme.bodyFont.family = "Calibri";
    for (std::string_view name : requiredThemeColorNames) theme.colors[std::string(name)] = "2364AA";
    theme.colors["dk1"] = "000000";
    theme.colors["lt1"] = "FFFFFF";
    return theme;
}

inline Element textShape(std::string id, std::string text, Rect frame = Rect{72, 72, 360, 72}) {
    return Element(std::move(id), "", ElementKind::shape, frame, std::nullopt, std::nullopt, std::nullopt,
                   TextBody::fromText(text, TextStyle{}));
}

inline Presentation newPresentation(std::vector<Slide> slides, double width = 960, double height = 540) {
    Metadata metadata;
    metadata.title = "Deck";
    return Presentation(width, height, std::move(slides), metadata, validTheme());
}

// The presentation as read from `package`: its baseline equals the model, slide i (from 1) is at
// ppt/slides/slide<i>.xml.
inline Presentation keptPresentation(Bytes package, std::vector<Slide> slides, PresentationFormat format,
                                     double width = 960, double height = 540) {
    Presentation presentation = newPresentation(std::move(slides), width, height);
    Preservation kept;
    kept.data = SharedBytes(std::move(package));
    kept.archive = PackageArchive(kept.data);
    kept.mainPart = "ppt/presentation.xml";
    kept.originalSize = presentation.size;
    kept.originalSlides = presentation.slides;
    kept.originalMetadata = presentation.metadata;
    kept.originalTheme = presentation.theme;
    kept.originalFirstSlideNumber = presentation.firstSlideNumber;
    for (std::size_t index = 0; index < presentation.slides.size(); ++index)
        kept.slidePaths[presentation.slides[index].id] = "ppt/slides/slide" + std::to_string(index + 1) + ".xml";
    presentation.attachSource(std::move(kept), format, {}, {}, {});
    return presentation;
}

// A written package opened again: the package and every XML part (.xml, .rels) as a tree.
struct Reopened {
    OPCPackage package;
    std::map<std::string, MarkupNodePtr> xml;

    const MarkupNode& part(const std::string& name) const {
        const auto found = xml.find(name);
        if (found == xml.end()) throw std::out_of_range("no part " + name);
        return *found->second;
    }
    bool has(const std::string& name) const { return package.archive().contains(name); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const PackagePart& part : package.packageParts()) out.push_back(part.path);
        return out;
    }
    // The relationships of a part as (short type, resolved target or external text) by id.
    std::map<std::string, std::pair<std::string, std::string>> relationships(std::string_view part) const {
        std::map<std::string, std::pair<std::string, std::string>> out;
        for (const Relationship& relationship : *package.relationships(part))
            out[relationship.id] = {relationship.type, relationship.path.value_or(relationship.target)};
        return out;
    }
};

inline Reopened reopen(const SharedBytes& data) {
    Reopened reopened{OPCPackage(data), {}};
    for (const PackagePart& part : reopened.package.packageParts()) {
        if (!part.path.ends_with(".xml") && !part.path.ends_with(".rels")) continue;
        reopened.xml[part.path] = MarkupNode::parse(reopened.package.archive().readPart(part.path), part.path);
    }
    return reopened;
}

template <class Function>
void expectError(Function&& function, const SlideError& expected) {
    try {
        function();
        ADD_FAILURE() << "no error, expected " << expected.what();
    } catch (const SlideError& error) {
        EXPECT_EQ(error, expected) << error.what();
    }
}

// The attribute values of every descendant element with that local name, in document order.
inline std::vector<std::string> attributeValues(const MarkupNode& root, std::string_view name, std::string_view key) {
    std::vector<std::string> out;
    for (const MarkupNodePtr& node : root.descendantsNamed(name))
        out.emplace_back(node->attribute(key).value_or("<none>"));
    return out;
}

}  // namespace quillary::slides::writer_test
