#pragma once

// Edits in place as a save makes them: a builder deck read by the PPTX reader, its model edited by
// the test, and a writer prepared as writePackage prepares a rewrite (the source parts placed as
// unchanged placeholders) that patches one slide with editSlideInPlace. The patched parts are
// read back from the writer's store, and the whole package can be assembled and read again.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "presentation/slide_core/codec/codec.h"
#include "presentation/slide_core/model/presentation.h"
#include "presentation/slide_core/zip/package_writer.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/writer_fixtures.h"

namespace quillary::slides::writer_test {

inline Presentation readDeck(const testing::PPTXBuilder& builder, ReadOptions options = {}) {
    return PPTXReader::readDocument(SharedBytes(builder.build()), options, PresentationFormat::pptx).presentation;
}

inline Presentation readDeck(const Bytes& bytes, ReadOptions options = {}) {
    return PPTXReader::readDocument(SharedBytes::copyOf(bytes), options, PresentationFormat::pptx).presentation;
}

// One slide edit of a read deck.
class SlideEdit {
public:
    explicit SlideEdit(const testing::PPTXBuilder& builder, ReadOptions options = {})
        : edited(readDeck(builder, options)) {}
    explicit SlideEdit(Presentation presentation) : edited(std::move(presentation)) {}

    const Preservation& source() const { return *edited.storage; }
    const Slide& asRead(std::size_t index = 0) const { return source().originalSlides.at(index); }
    Slide& slide(std::size_t index = 0) { return edited.slides.at(index); }
    Element& element(std::size_t index, std::size_t slideIndex = 0) { return slide(slideIndex).elements.at(index); }
    std::string slidePath(std::size_t index = 0) const { return source().slidePaths.at(asRead(index).id); }

    // A fresh writer holding the source parts, as a rewrite starts.
    PPTXWriter& prepare() {
        writer = std::make_unique<PPTXWriter>(edited, PresentationFormat::pptx, WriteOptions{});
        writer->placeSourceParts(source());
        return *writer;
    }
    // Patches the slide at `index` on a fresh writer. Fails as editSlideInPlace.
    PPTXWriter& run(std::size_t index = 0) {
        prepare().editSlideInPlace(edited.slides.at(index), asRead(index), slidePath(index), &source(), nullptr);
        return *writer;
    }

    MarkupNodePtr part(std::string_view path) const { return writer->loadPart(path); }
    MarkupNodePtr slideRoot(std::size_t index = 0) const { return part(slidePath(index)); }
    // The shape tree of the patched slide.
    MarkupNodePtr tree(std::size_t index = 0) const {
        return slideRoot(index)->childNamed("cSld")->childNamed("spTree");
    }
    // The element children of the patched shape tree (group properties left out).
    std::vector<MarkupNodePtr> shapes(std::size_t index = 0) const {
        std::vector<MarkupNodePtr> out;
        for (const MarkupNodePtr& child : tree(index)->childElements())
            if (child->name() != "nvGrpSpPr" && child->name() != "grpSpPr") out.push_back(child);
        return out;
    }
    // The package as the save would write it, read again by the PPTX reader.
    Presentation reread() {
        writer->updateContentTypes();
        const Bytes bytes = ZIPWriter::archive(writer->parts(), true, &source().archive, writer->unchanged());
        return readDeck(bytes);
    }

    Presentation edited;
    std::unique_ptr<PPTXWriter> writer;
};

// The local names of the element children of a node, in order.
inline std::vector<std::string> childNames(const MarkupNode& node) {
    std::vector<std::string> names;
    for (const MarkupNodePtr& child : node.childElements()) names.emplace_back(child->name());
    return names;
}

// A part's text as the source package holds it, parsed and written again (the form a stored
// part takes), to tell untouched nodes from patched ones.
inline std::string serialized(const MarkupNodePtr& node) { return node ? node->xmlString() : "<none>"; }

}  // namespace quillary::slides::writer_test
