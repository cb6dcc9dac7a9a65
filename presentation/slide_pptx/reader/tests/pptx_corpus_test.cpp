// Reads real decks that nobody here wrote, every DrawingML piece on its own and every slide whole,
// with the shape trees of layouts and masters: each must read without an error and give a model
// that its JSON form can hold. Skipped when the corpus is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/corpus.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_corpus_test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the zip bytes as they are on every platform. A file that cannot be opened
// gives empty bytes and no error here, since an iterator on a failed stream is at its end from the
// start.
Bytes readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

template <class T>
void expectEncodable(const T& value, const std::string& where) {
    // The JSON text is thrown away: what matters is that encoding does not throw. The location is
    // printed because one run covers many decks and parts.
    EXPECT_NO_THROW(json::writeCompact(json::Codec<T, void>::encode(value))) << where;
}

bool isDrawingPart(const std::optional<std::string>& contentType) {
    if (!contentType) return false;
    // Matched as endings and with case, so "slide+xml" covers neither "slideLayout+xml" nor
    // "notesSlide+xml", whose S is a capital. Each kind needs its own entry.
    for (const char* kind : {"slide+xml", "slideLayout+xml", "slideMaster+xml", "notesSlide+xml", "notesMaster+xml"})
        if (contentType->ends_with(kind)) return true;
    return false;
}

// Reads the DrawingML of one part; returns how many pieces were read.
int readPart(const PPTXReader& reader, const std::string& part, const std::string& where) {
    const MarkupNodePtr root = reader.parsePart(part);
    const auto relationships = reader.relationships(part);
    int pieces = 0;
    // Searches at every depth, so properties of shapes inside groups are read as well as those at
    // the top.
    for (const MarkupNodePtr& properties : root->descendantsNamed("spPr")) {
        // No fill stated is a normal result. Fill::none() stands in for it so that there is a
        // value to encode for each spPr.
        expectEncodable(reader.readFill(properties.get(), part).value_or(Fill::none()), where);
        // Lines and custom geometry are optional children, so the pointer passed on may be null
        // and the reader then has nothing to return.
        if (auto stroke = reader.readStroke(properties->childNamed("ln").get(), part)) expectEncodable(*stroke, where);
        if (auto geometry = reader.readCustomGeometry(properties->childNamed("custGeom").get(), part))
            expectEncodable(*geometry, where);
        ++pieces;
    }
    // Effects depend on the style element beside spPr, so this pass starts from the shape. It adds
    // nothing to the count, because the shape's properties were counted above.
    for (const MarkupNodePtr& shape : root->descendantsNamed("sp")) {
        if (auto effects = reader.readEffects(shape->childNamed("spPr").get(), shape->childNamed("style").get(), part))
            expectEncodable(*effects, where);
    }
    for (const MarkupNodePtr& background : root->descendantsNamed("bgPr"))
        if (auto fill = reader.readFill(background.get(), part)) expectEncodable(*fill, where);
    for (const MarkupNodePtr& body : root->descendantsNamed("txBody")) {
        expectEncodable(reader.readTextBody(*body, *relationships, part), where);
        ++pieces;
    }
    // The text bodies of table cells were already read singly by the loop above. Here they are
    // read again as part of their table, through the table's own path.
    for (const MarkupNodePtr& table : root->descendantsNamed("tbl")) {
        expectEncodable(reader.readTable(*table, *relationships, part), where);
        ++pieces;
    }
    for (const char* styles : {"titleStyle", "bodyStyle", "otherStyle", "defaultTextStyle"})
        for (const MarkupNodePtr& style : root->descendantsNamed(styles))
            if (auto listStyle = reader.readListStyle(style.get(), part)) expectEncodable(*listStyle, where);
    return pieces;
}

bool endsWith(const std::optional<std::string>& contentType, std::string_view kind) {
    // A part without a content type matches no kind, so callers need not test for it.
    return contentType && contentType->ends_with(kind);
}

// Reads a layout's or master's shape tree; returns its element count.
std::size_t readTree(const PPTXReader& reader, const std::string& part) {
    const MarkupNodePtr root = reader.parsePart(part);
    const MarkupNodePtr common = root->childNamed("cSld");
    // A part without cSld or without a shape tree counts as zero elements and is not treated as a
    // failure.
    const MarkupNodePtr tree = common ? common->childNamed("spTree") : MarkupNodePtr();
    if (!tree) return 0;
    // The set starts empty for each tree, so ids used in one part have no effect on those of
    // another. The size returned covers the top level only, where a group is one element.
    ElementIDSet ids;
    return reader.readShapeTree(*tree, *reader.relationships(part), part, std::nullopt, ids).size();
}

TEST(PPTXCorpus, RealDecksRead) {
    const auto folder = test_support::corpusFolder("pptx");
    // A machine without the corpus skips the test, so its absence never looks like a broken
    // reader.
    if (!folder) GTEST_SKIP() << "no corpus beside the checkout";
    int decks = 0;
    int pieces = 0;
    int slideCount = 0;
    int elements = 0;
    for (const fs::path& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        const std::string name = file.filename().string();
        // Optional because the package is made inside the try block but must outlive it: the
        // reader below works on it.
        std::optional<OPCPackage> package;
        try {
            package.emplace(SharedBytes(readFile(file)));
        } catch (const SlideError& error) {
            // Not a package this engine opens at all; the codec reports that, not these readers.
            std::cout << "[ skipped  ] " << name << ": " << error.description() << "\n";
            continue;
        }
        ++decks;
        // One reader serves all parts of a deck, so its warnings gather over the whole deck rather
        // than per part.
        const PPTXReader reader(*package);
        for (const auto& part : package->packageParts()) {
            if (!isDrawingPart(part.contentType)) continue;
            const std::string where = name + " " + part.path;
            // Errors are caught part by part. A bad part fails the test with its name, and the
            // remaining parts and decks are still read.
            try {
                pieces += readPart(reader, part.path, where);
                if (endsWith(part.contentType, "presentationml.slide+xml")) {
                    const Slide slide = reader.readSlide(part.path, part.path);
                    expectEncodable(slide, where);
                    elements += static_cast<int>(slide.elements.size());
                    ++slideCount;
                } else if (!endsWith(part.contentType, "notesSlide+xml")) {
                    // Of the five kinds let through above, this leaves layouts, masters and notes
                    // masters. Notes slides are covered by the piecewise read alone.
                    elements += static_cast<int>(readTree(reader, part.path));
                }
            } catch (const SlideError& error) {
                ADD_FAILURE() << where << ": " << error.description();
            }
        }
    }
    // Without these checks a folder with no usable decks would pass, as none of the loops would
    // have run.
    EXPECT_GT(decks, 0);
    EXPECT_GT(pieces, 0);
    EXPECT_GT(slideCount, 0);
    std::cout << "[ corpus   ] " << decks << " decks, " << pieces << " pieces, " << slideCount << " slides, "
              << elements << " top-level elements read\n";
}


// Every deck through the codec's whole-document read, the slide source and the layouts and
// masters on demand: each reads or fails with a SlideError, and what reads can be encoded.
TEST(PPTXCorpus, WholeDocumentsReadOrFailWithASlideError) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no corpus beside the checkout";
    int read = 0;
    int refused = 0;
    for (const fs::path& file : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        const std::string name = file.filename().string();
        const SharedBytes data(readFile(file));
        // The file list holds just these two extensions, so whatever is not .pptm is read as
        // .pptx.
        const PresentationFormat format = file.extension() == ".pptm" ? PresentationFormat::pptm : PresentationFormat::pptx;
        try {
            const ReadResult result = PPTXReader::readDocument(data, {}, format);
            expectEncodable(result.presentation.slides, name);
            // Opens the same bytes a second time, for reading slides one at a time. Each must
            // equal the slide from the whole-document read, so the two routes cannot drift apart.
            const PPTXSlideSource source(data, {}, format);
            // Stops the test here on a mismatch, because the loop below uses one index for both
            // lists.
            ASSERT_EQ(source.descriptors().size(), result.presentation.slides.size()) << name;
            for (std::int64_t index = 0; index < static_cast<std::int64_t>(result.presentation.slides.size()); ++index)
                EXPECT_EQ(source.slide(index).slide, result.presentation.slides[static_cast<std::size_t>(index)]) << name;
            // Layouts and masters are read from the finished model and not from the file, so this
            // also shows that the model kept enough of the package to do it.
            for (const PackagePart& part : result.presentation.packageParts) {
                if (endsWith(part.contentType, "slideLayout+xml"))
                    expectEncodable(readSlideLayout(result.presentation, part.path).layout, name + " " + part.path);
                if (endsWith(part.contentType, "slideMaster+xml"))
                    expectEncodable(readSlideMaster(result.presentation, part.path).master, name + " " + part.path);
            }
            // Counted only after slides, layouts and masters have all gone through. A SlideError
            // from any of those steps puts the deck among the refused instead.
            ++read;
        } catch (const SlideError& error) {
            std::cout << "[ refused  ] " << name << ": " << error.description() << "\n";
            ++refused;
        }
    }
    // Refusals alone do not fail the test, but refusing every deck does.
    EXPECT_GT(read, 0);
    std::cout << "[ corpus   ] " << read << " decks read whole, " << refused << " refused\n";
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_corpus_test
