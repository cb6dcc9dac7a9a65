/*
 * Exercises LayoutEngine::archiveFile on real files in temporary folders. The first test builds a
 * deck, writes it out, archives it and follows the result through its source data, its slide
 * outline, its layout and an encode and decode round trip. The second covers inputs that must be
 * refused: another document format, a FIFO and a device. Limits are wide except for the source
 * file budget, which the first test sets to the exact file length and then one byte lower.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/json.h"
#include "base/testing/source_paths.h"
#include "base/testing/temporary_folder.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace archive_export_test {

using slides::testing::PPTXBuilder;
using test_support::TemporaryFolder;
using testing::generousOptions;
using testing::runTask;

// The bytes are only viewed as characters for the write. The view carries its length, so zero
// bytes inside the package do not cut it short.
std::filesystem::path writeArchiveDeck(const TemporaryFolder& folder, const std::string& name, const Bytes& bytes) {
    return folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Far above what these small decks need, so validation and the round trip are not refused for
// size.
PresentationArchiveLimits roomyArchiveLimits() {
    return PresentationArchiveLimits(256 << 20, 64 << 20, 64 << 20, 100'000, 1'000);
}

// The child offset and extent equal the group's own, so a group neither moves nor scales its
// members. Since members is plain XML, the result of one call can be passed to another to nest
// groups.
std::string groupOf(int id, const std::string& members) {
    const std::string number = std::to_string(id);
    return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"" + number + "\" name=\"Group " + number +
           "\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"3657600\" cy=\"914400\"/><a:chOff x=\"0\" y=\"0\"/><a:chExt cx=\"3657600\" cy=\"914400\"/>"
           "</a:xfrm></p:grpSpPr>" +
           members + "</p:grpSp>";
}

// Runs once for a plain deck and once for a macro-enabled one. The file name and the expected
// media type change along with the flag.
TEST(ArchiveExportTest, ADeckIsArchivedWithItsBytesItsMediaTypeAndItsStoredOutline) {
    for (bool macros : {false, true}) {
        PPTXBuilder deck;
        deck.macroEnabled(macros);
        deck.masterShapes(slides::testing::textShape(2, "logo"));  // shows through; not in the outline
        // Group 4 holds group 5 and text box 7, and group 5 holds text box 6. The outline checked
        // below must therefore have one top element, with two children, the first of which has one
        // child.
        deck.addSlide(groupOf(4, groupOf(5, slides::testing::textShape(6, "deep")) + slides::testing::textShape(7, "x")));
        deck.addSlide(slides::testing::textShape(2, "title"));
        const Bytes bytes = deck.build();
        TemporaryFolder folder("quillary-archive");
        const std::string name = macros ? "Deck.pptm" : "Deck.pptx";
        std::filesystem::path file = writeArchiveDeck(folder, name, bytes);

        // The budget equals the file's length, which must still pass: readSourceFile refuses a
        // file only when it is longer than the budget.
        LayoutOptions options = testing::limitedOptions(64 << 20, 100'000, static_cast<std::int64_t>(bytes.size()));
        PresentationArchive archive = runTask(LayoutEngine::archiveFile(file, options));
        // An assertion rather than an expectation, because the next lines dereference the source.
        ASSERT_TRUE(archive.source);
        EXPECT_EQ(archive.source->fileName, name);
        EXPECT_EQ(archive.source->mediaType, macros ? "application/vnd.ms-powerpoint.presentation.macroEnabled.12"
                                                    : "application/vnd.openxmlformats-officedocument.presentationml.presentation");
        EXPECT_EQ(archive.source->data, bytes);
        EXPECT_EQ(archive.formatVersion, 1);
        EXPECT_EQ(archive.layout.title, "Builder deck");  // the metadata title wins over the file name
        ASSERT_EQ(archive.sourceSlides.size(), 2u);
        const ArchivedSourceSlide& first = archive.sourceSlides[0];
        EXPECT_EQ(first.id, "256");
        EXPECT_EQ(first.layoutPart, "ppt/slideLayouts/slideLayout1.xml");
        ASSERT_EQ(first.elements.size(), 1u);
        const ArchivedSourceElement& outer = first.elements[0];
        EXPECT_EQ(outer.kind, "group");
        // Children keep the order of the XML, with group 5 before text box 7. The size is asserted
        // first so that the indexing below stays in range.
        ASSERT_EQ(outer.children.size(), 2u);
        EXPECT_EQ(outer.children[0].kind, "group");
        ASSERT_EQ(outer.children[0].children.size(), 1u);
        EXPECT_EQ(outer.children[0].children[0].id, "6");
        EXPECT_TRUE(outer.children[0].children[0].isTextBox);
        EXPECT_EQ(outer.children[1].kind, "shape");

        // The slide's own JSON form, keys sorted.
        ASSERT_TRUE(first.propertiesJSON);
        const std::string properties(first.propertiesJSON->begin(), first.propertiesJSON->end());
        // Parsing the text and writing it canonically must give the same text back, which shows
        // that the stored form is already canonical.
        EXPECT_EQ(properties, json::writeCanonical(json::parse(properties)));
        // The outer group counts as a single element here too; its members are inside it.
        EXPECT_EQ(json::decode<slides::Slide>(json::parse(properties)).elements.size(), 1u);

        // The master's text box (id 2) and the second slide's (id 2) stay two nodes, so it validates.
        const LayoutSlide& second = archive.layout.slides.at(1);
        ASSERT_EQ(second.nodes.size(), 2u);
        // The master's node comes first and its id is prefixed with the path of the master part.
        // Without the prefix both nodes would be called "2".
        EXPECT_EQ(second.nodes[0].id, PPTXBuilder::masterPath() + "#2");
        EXPECT_EQ(second.nodes[1].id, "2");
        EXPECT_NO_THROW(archive.validate(roomyArchiveLimits()));
        // The same limits serve both directions, and the comparison is of whole archives, so a
        // field lost on the way that takes part in equality would show.
        PresentationArchive decoded = PresentationArchive::decode(archive.encodedJSON(roomyArchiveLimits()),
                                                                  roomyArchiveLimits());
        EXPECT_EQ(decoded, archive);

        // One byte less of budget and the file is refused before it is read.
        options = testing::limitedOptions(64 << 20, 100'000, static_cast<std::int64_t>(bytes.size()) - 1);
        // This is the same error that readSourceFile raises for a file longer than its budget.
        EXPECT_EQ(testing::layoutErrorOf([&] { runTask(LayoutEngine::archiveFile(file, options)); }),
                  LayoutError::limitExceeded("原本ファイルのサイズ"));
    }
}

TEST(ArchiveExportTest, ODPFilesAreRefusedAndFIFOsFailAtOnce) {
    std::filesystem::path odp = test_support::sourceDirectory() / "presentation/slide_odp/tests/fixtures/styles.odp";
    ASSERT_TRUE(std::filesystem::exists(odp));
    // The generous options leave the format as the reason for the refusal, not a size limit.
    EXPECT_EQ(testing::layoutErrorOf([&] { runTask(LayoutEngine::archiveFile(odp, generousOptions())); }),
              LayoutError::unsupportedFormat());

    TemporaryFolder folder("quillary-archive");
    // The .pptx name keeps the extension from giving the FIFO away. Nothing ever opens it for
    // writing, so a blocking open would hang the test.
    std::filesystem::path fifo = folder.path() / "pipe.pptx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero opens without trouble but never reaches an end, so it has to be refused by its
    // type and not by what reading it returns.
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero")}) {
        // Only std::system_error is caught. Returning normally is recorded as a failure, and an
        // exception of an unrelated type escapes and fails the test as well.
        try {
            runTask(LayoutEngine::archiveFile(path, generousOptions()));
            ADD_FAILURE() << path << " was read";
        } catch (const std::system_error& error) {
            // EINVAL is the code for anything that is not a regular file, as opposed to the errno
            // of a failed call.
            EXPECT_EQ(error.code().value(), EINVAL) << path;
        }
    }
}

}  // namespace archive_export_test
}  // namespace quillary::layout
