/*
 * Drives the layout engine through two entries. layoutFile runs as a task on a deck written to a
 * temporary folder, while layout is called directly on a presentation built in memory, which lets
 * a test set sizes, titles and warnings by hand. Refusals are compared as whole LayoutError
 * values, so the kind and the Japanese detail must both match. File system failures come out as
 * std::system_error with an errno value, and content that is no presentation as SlideError.
 */
#include "base/testing/source_paths.h"
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

#include "base/async/task_handle.h"
#include "base/testing/temporary_folder.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_layout/source_file.h"
#include "presentation/presentation_layout/tests/layout_test_support.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::layout {
namespace {

using slides::Slide;
using test_support::TemporaryFolder;
using testing::generousOptions;
using testing::layoutErrorOf;
using testing::limitedOptions;
using testing::memoryPresentation;
using testing::runTask;

// The view takes its length from the vector, so the zero bytes inside a ZIP do not cut the file
// short as they would in a C string.
std::filesystem::path writeDeck(const TemporaryFolder& folder, const std::string& name, const Bytes& bytes) {
    return folder.write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// One visible slide and one hidden slide with a single red ellipse. The first test's expected
// geometry and colour are worked out from the numbers here, so a change needs both places.
Bytes twoSlideDeck() {
    slides::testing::PPTXBuilder deck;
    deck.coreProperties("<dc:creator>Tester</dc:creator>");  // no title: the file name is the title
    deck.addSlide(slides::testing::textShape(2, "Hello"));
    slides::testing::SlideSpec hidden;
    hidden.attributes = " show=\"0\"";
    // Offsets and extents are in EMU, 12700 to the point: 127000 and 254000 give the position (10,
    // 20), 1270000 and 635000 the size 100 by 50.
    hidden.shapes =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Box\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>"
        "<a:xfrm><a:off x=\"127000\" y=\"254000\"/><a:ext cx=\"1270000\" cy=\"635000\"/></a:xfrm>"
        "<a:prstGeom prst=\"ellipse\"><a:avLst/></a:prstGeom>"
        "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></p:spPr></p:sp>";
    deck.addSlide(hidden);
    return deck.build();
}

TEST(LayoutEngineTest, LaysOutAPPTXFileWithItsNameAsTitle) {
    TemporaryFolder folder("quillary-layout");
    std::filesystem::path file = writeDeck(folder, "Quarterly review.pptx", twoSlideDeck());
    LayoutDocument document = runTask(LayoutEngine::layoutFile(file, generousOptions()));
    EXPECT_EQ(document.schemaVersion, 8);
    EXPECT_EQ(document.title, "Quarterly review");
    ASSERT_EQ(document.slides.size(), 2u);
    // Slide ids are the ones in the presentation part's slide list, where the format allows no
    // number below 256.
    EXPECT_EQ(document.slides[0].id, "256");
    EXPECT_FALSE(document.slides[0].isHidden);
    EXPECT_TRUE(document.slides[1].isHidden);
    ASSERT_EQ(document.slides[1].nodes.size(), 1u);
    const LayoutNode& oval = document.slides[1].nodes[0];
    EXPECT_EQ(oval.content, LayoutContent::shape(LayoutShape::ellipse));
    // Colour components run from 0 to 1, so FF0000 becomes 1, 0, 0, and a colour without an alpha
    // transform is opaque.
    EXPECT_EQ(oval.fill, (LayoutColor{1, 0, 0, 1}));
    EXPECT_EQ(oval.size, (LayoutSize{100, 50}));
    EXPECT_EQ(oval.transform, LayoutTransform::translation(10, 20));
    EXPECT_TRUE(document.assets.empty());
}

// Checks both sides of the boundary: a budget of exactly the file's size passes and one byte less
// is refused.
TEST(LayoutEngineTest, TheFileBudgetAdmitsExactlyItsSize) {
    TemporaryFolder folder("quillary-layout");
    Bytes bytes = twoSlideDeck();
    std::filesystem::path file = writeDeck(folder, "deck.pptx", bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    // An asset budget of 0 is enough because the deck holds no picture; of the three limits, only
    // the file size is at its edge.
    EXPECT_EQ(runTask(LayoutEngine::layoutFile(file, limitedOptions(0, 100, size))).slides.size(), 2u);
    EXPECT_EQ(layoutErrorOf([&] { runTask(LayoutEngine::layoutFile(file, limitedOptions(0, 100, size - 1))); }),
              LayoutError::limitExceeded("原本ファイルのサイズ"));
    EXPECT_EQ(readSourceFile(file, size).size(), bytes.size());
    // A negative budget counts as exceeded, with the same error as a file one byte too large.
    EXPECT_EQ(layoutErrorOf([&] { readSourceFile(file, -1); }), LayoutError::limitExceeded("原本ファイルのサイズ"));
    std::filesystem::path empty = folder.write("empty.pptx", "");
    // Zero bytes fit a budget of zero, so an empty file is no error at this level and comes back
    // as empty bytes.
    EXPECT_TRUE(readSourceFile(empty, 0).empty());
    // A regular file that reports no size (as files under /proc do) is still read only up to the
    // budget and one byte more.
    if (std::filesystem::exists("/proc/self/status")) {
        EXPECT_EQ(layoutErrorOf([] { readSourceFile("/proc/self/status", 10); }),
                  LayoutError::limitExceeded("原本ファイルのサイズ"));
        // With a budget of 1 MiB the content does arrive, which shows that the reported size of 0
        // is not taken as the length to read.
        EXPECT_GT(readSourceFile("/proc/self/status", 1 << 20).size(), 10u);
    }
}

// Opening a FIFO for reading normally blocks until a writer opens it. No writer ever comes here,
// so a blocking open would hang the test instead of failing it.
TEST(LayoutEngineTest, OnlyRegularFilesAreReadAndAFIFOFailsAtOnce) {
    TemporaryFolder folder("quillary-layout");
    std::filesystem::path fifo = folder.path() / "pipe.pptx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO, a directory and a device that never ends: each must give EINVAL, whatever its name
    // looks like.
    for (const std::filesystem::path& path : {fifo, folder.path(), std::filesystem::path("/dev/zero")}) {
        try {
            runTask(LayoutEngine::layoutFile(path, generousOptions()));
            ADD_FAILURE() << path << " was read";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), EINVAL) << path;
        }
    }
    // A missing file keeps the system's own ENOENT, so a caller can tell it from a path of the
    // wrong kind.
    try {
        readSourceFile(folder.path() / "absent.pptx", 100);
        ADD_FAILURE() << "an absent file was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(LayoutEngineTest, AnODPFileIsReadAndThenRefused) {
    std::filesystem::path odp =
        test_support::sourceDirectory() / "presentation/slide_odp/tests/fixtures/styles.odp";
    // Stops here when the fixture is not there; otherwise the ENOENT would hide what the test is
    // about.
    ASSERT_TRUE(std::filesystem::exists(odp));
    EXPECT_EQ(layoutErrorOf([&] { runTask(LayoutEngine::layoutFile(odp, generousOptions())); }),
              LayoutError::unsupportedFormat());

    // The format comes from the content, never from the name.
    TemporaryFolder folder("quillary-layout");
    std::filesystem::path named = folder.path() / "named.pptx";
    std::filesystem::copy_file(odp, named);
    EXPECT_EQ(layoutErrorOf([&] { runTask(LayoutEngine::layoutFile(named, generousOptions())); }),
              LayoutError::unsupportedFormat());

    // Plain text is neither format, so the failure is the slide reader's SlideError and not the
    // engine's unsupportedFormat.
    std::filesystem::path text = folder.write("notes.pptx", "just text");
    EXPECT_THROW(runTask(LayoutEngine::layoutFile(text, generousOptions())), slides::SlideError);
}

TEST(LayoutEngineTest, ACancelledRunEndsWithoutADocument) {
    TemporaryFolder folder("quillary-layout");
    std::filesystem::path file = writeDeck(folder, "deck.pptx", twoSlideDeck());
    ManualExecutor main;
    auto handle = spawn(main, LayoutEngine::layoutFile(file, generousOptions()));
    // Cancelled before runUntil drives the executor. The loop is still needed, because the task
    // must reach its end before result() can throw Cancelled.
    handle.cancel();
    main.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), Cancelled);
}

TEST(LayoutEngineTest, LimitsAreCheckedBeforeTheSlideSize) {
    // The width of 0 would itself be refused as invalid geometry, so getting the limit error below
    // proves which check runs first.
    slides::Presentation flat = memoryPresentation({}, 0, 540);
    // Each set of options makes a different limit negative and leaves the others at 0.
    for (auto options : {limitedOptions(0, -1, 0), limitedOptions(-1, 0, 0), limitedOptions(0, 0, -1)}) {
        EXPECT_EQ(layoutErrorOf([&] { LayoutEngine::layout(flat, "", options); }),
                  LayoutError::limitExceeded("上限には0以上を指定してください"));
    }
    // All limits 0 pass the check; the node budget then refuses the first node.
    EXPECT_TRUE(LayoutEngine::layout(memoryPresentation({}), "", limitedOptions(0, 0, 0)).slides.empty());
    // One shape makes one drawing node, already more than the budget of 0.
    Slide slide("s", "", {testing::shapeElement("e", slides::Rect{0, 0, 1, 1})});
    EXPECT_EQ(layoutErrorOf([&] { LayoutEngine::layout(memoryPresentation({slide}), "", limitedOptions(0, 0, 0)); }),
              LayoutError::limitExceeded("描画ノード数"));
}

TEST(LayoutEngineTest, SlideSizes) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NO_THROW(LayoutEngine::layout(memoryPresentation({}, 100'000, 100'000), "", generousOptions()));
    // 100'000 is the largest side allowed, so half a point more fails. NaN is listed because each
    // ordered comparison with it is false, and a check that only looks for too small or too large
    // would let it through.
    for (double bad : {100'000.5, 0.0, -1.0, inf, nan}) {
        // Puts the bad value in the width and then in the height, with 100 on the other side, so
        // that neither check can stand in for the other.
        for (bool inWidth : {true, false}) {
            slides::Presentation presentation = memoryPresentation({}, inWidth ? bad : 100, inWidth ? 100 : bad);
            EXPECT_EQ(layoutErrorOf([&] { LayoutEngine::layout(presentation, "", generousOptions()); }),
                      LayoutError::invalidGeometry("スライド寸法"))
                << bad;
        }
    }
}

TEST(LayoutEngineTest, TitlesAndReaderNotices) {
    slides::Presentation presentation = memoryPresentation({});
    LayoutDocument untitled = LayoutEngine::layout(presentation, "File name", generousOptions());
    EXPECT_EQ(untitled.title, "File name");
    EXPECT_TRUE(untitled.slides.empty());
    EXPECT_TRUE(untitled.assets.empty());
    EXPECT_TRUE(untitled.notices.empty());

    // A title that is present but empty still counts as a title: the file name is used only when
    // the metadata has none.
    presentation.metadata.title = "";
    slides::SlideWarning warning;
    warning.code = slides::SlideWarning::Code::unsupportedPart;
    warning.part = "ppt/slides/slide1.xml";
    warning.message = "未対応の部品です。";
    warning.count = 3;
    warning.slideID = "256";
    // Two equal warnings must give two equal notices; they are not merged.
    presentation.readWarnings = {warning, warning};
    LayoutDocument titled = LayoutEngine::layout(presentation, "File name", generousOptions());
    EXPECT_EQ(titled.title, "");
    // The warning's code gets the prefix "reader.", and its part and count are appended to the
    // message in brackets.
    LayoutNotice expected("reader.unsupportedPart", "未対応の部品です。 (ppt/slides/slide1.xml, 3件)", "256",
                          std::nullopt);
    EXPECT_EQ(titled.notices, (std::vector<LayoutNotice>{expected, expected}));
}

// Pins the limits the engine reads with. The expanded size is 512 MiB and one part 64 MiB; a
// change to any of them should be a deliberate one.
TEST(LayoutEngineTest, EngineReadOptions) {
    slides::ReadOptions options = engineReadOptions();
    EXPECT_EQ(options.limits.maxEntries, 10'000);
    EXPECT_EQ(options.limits.maxExpandedBytes, 536'870'912);
    EXPECT_EQ(options.limits.maxPartBytes, 67'108'864);
    EXPECT_EQ(options.limits.maxXMLDepth, 128);
    EXPECT_EQ(options.limits.maxXMLNodes, 2'000'000);
    EXPECT_EQ(options.limits.maxTableCells, 1'000'000);
    EXPECT_TRUE(options.includeNotes);
}

}  // namespace
}  // namespace quillary::layout
