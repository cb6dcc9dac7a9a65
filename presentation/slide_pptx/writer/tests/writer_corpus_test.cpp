// The writer's store over real decks that nobody here wrote: an unchanged deck saves as its own
// bytes, and a notes slide added to a kept package (on the deck's own notes master when it has
// one) leaves every other part byte for byte as it was, with its content type declared. Skipped
// when the corpus is not there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/testing/corpus.h"
#include "presentation/slide_core/zip/package_writer.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/tests/edit_fixtures.h"

namespace quillary::slides {
namespace {

using namespace writer_test;
namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(WriterCorpus, KeptDecksSaveUnchangedAndTakeNewNotesWithoutTouchingOtherParts) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no pptx corpus";
    int unchanged = 0;
    int written = 0;
    int ownMasters = 0;
    int refused = 0;
    for (const fs::path& path : test_support::corpusFiles(*folder, {".pptx", ".pptm"})) {
        const std::string where = path.filename().string();
        SCOPED_TRACE(where);
        const Bytes bytes = readFile(path);
        std::optional<OPCPackage> source;
        try {
            source.emplace(SharedBytes::copyOf(bytes));
        } catch (const SlideError&) {
            continue;  // a deck the package core refuses is the reader's concern
        }
        const auto format = path.extension() == ".pptm" ? PresentationFormat::pptm : PresentationFormat::pptx;
        const Presentation presentation = keptPresentation(bytes, {}, format);
        EXPECT_TRUE(std::ranges::equal(PPTXWriter(presentation, format, {}).writePackage().data.view(), bytes));
        ++unchanged;

        const Relationship* slide = source->relationships(source->mainPart())->firstOfType("slide");
        if (!slide || !slide->path) continue;
        PPTXWriter writer(presentation, format, {});
        writer.placeSourceParts(*presentation.storage);
        std::string notes;
        try {
            notes = writer.writeNewNotesSlide(TextBody::fromText("Added notes", TextStyle{}), *slide->path);
        } catch (const SlideError& error) {
            // Only a master without a single body placeholder may refuse.
            EXPECT_EQ(error, SlideError::unsafeEdit("ノートmasterの本文placeholderが一意ではありません"));
            ++refused;
            continue;
        }
        writer.updateContentTypes();
        const Bytes saved =
            ZIPWriter::archive(writer.parts(), true, &presentation.storage->archive, writer.unchanged());
        const Reopened package = reopen(SharedBytes(Bytes(saved)));
        EXPECT_EQ(package.package.contentType(notes),
                  "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml");
        EXPECT_EQ(package.part(notes).childNamed("cSld")->textContent(), "Added notes");
        for (const std::string& name : writer.unchanged())
            EXPECT_EQ(package.package.archive().readPart(name), source->archive().readPart(name)) << name;
        ownMasters += writer.counter() == 1 ? 1 : 0;  // only the notes slide needed a new name
        ++written;
    }
    EXPECT_GT(written, 0);
    std::cout << "[ corpus   ] " << unchanged << " decks saved unchanged, " << written << " with new notes ("
              << ownMasters << " on their own notes master), " << refused << " refused\n";
}

// Each deck's first slide renamed and its first shape moved, patched in place, assembled and read
// again: the reread slide carries both edits. A refusal is allowed only as unsafeEdit.
TEST(WriterCorpus, SlidesOfPublicDecksTakeEditsInPlace) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no pptx corpus";
    int edited = 0;
    int refused = 0;
    for (const fs::path& path : test_support::corpusFiles(*folder, {".pptx"})) {
        SCOPED_TRACE(path.filename().string());
        std::optional<Presentation> presentation;
        try {
            presentation = readDeck(readFile(path));
        } catch (const SlideError&) {
            continue;  // what the reader refuses is the reader's concern
        }
        if (presentation->slides.empty()) continue;
        SlideEdit edit(std::move(*presentation));
        edit.slide().name = "Edited in place";
        std::optional<std::size_t> moved;
        for (std::size_t index = 0; index < edit.slide().elements.size() && !moved; ++index) {
            Element& element = edit.slide().elements[index];
            if (element.kind != ElementKind::shape && element.kind != ElementKind::connector) continue;
            element.frame = Rect{12, 24, 120, 60};
            moved = index;
        }
        try {
            edit.run();
        } catch (const SlideError& error) {
            EXPECT_EQ(error.kind(), SlideError::Kind::unsafeEdit) << error.what();
            ++refused;
            continue;
        }
        const Presentation reread = edit.reread();
        EXPECT_EQ(reread.slides[0].name, "Edited in place");
        if (moved) {
            EXPECT_EQ(reread.slides[0].elements[*moved].frame, (Rect{12, 24, 120, 60}));
        }
        EXPECT_EQ(reread.slides[0].elements.size(), edit.slide().elements.size());
        ++edited;
    }
    EXPECT_GT(edited, 0);
    std::cout << "[ corpus   ] " << edited << " first slides edited in place and read again, " << refused
              << " refused\n";
}

}  // namespace
}  // namespace quillary::slides
