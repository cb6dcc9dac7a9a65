// Presentations as PDF pages and cover pictures through the layout engine and the slide renderer:
// decks built here and decks saved by LibreOffice Impress (tests/fixtures/impress-*.pptx, made
// from the .fodp beside them), read back through poppler, installed and covered by the worker.

#include <glib.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/presentation_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "base/testing/source_paths.h"
#include "platform/image/image.h"
#include "presentation/presentation_layout/layout_engine.h"
#include "presentation/presentation_rendering/render_error.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace quillary::document_import::presentation_pages_test {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using layout::TextLayoutPolicy;
using slides::testing::PPTXBuilder;
using slides::testing::SlideSpec;
using testing::TemporaryFolder;
using testing::writeBytes;

// Built from the source folder, so the files are found wherever the test binary runs. The Word
// document used as bad input lies in the same folder and is fetched through here too.
fs::path impressFixture(const char* name) {
    return test_support::sourceDirectory() / "app" / "document_import" / "tests" / "fixtures" / name;
}

// A title placeholder with its own frame, so that it needs nothing from the layout.
std::string titlePlaceholder(int id, const std::string& text) {
    // The id serves as the shape's id and in its name, and has to differ from the other shapes on
    // the slide. The text goes into the XML as it stands, so it must hold no "&" or "<". The frame
    // is in EMU, 12,700 to a point: 457,200 is 36 points from the left and 8,229,600 is 648 points
    // wide.
    const std::string number = std::to_string(id);
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + number + "\" name=\"Title " + number +
           "\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm>"
           "<a:off x=\"457200\" y=\"274638\"/><a:ext cx=\"8229600\" cy=\"1143000\"/></a:xfrm></p:spPr>"
           "<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\" sz=\"3200\"/><a:t>" +
           text + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// The colour is six hexadecimal digits without "#", as srgbClr takes it. A plain fill lets a test
// tell from one pixel which slide was drawn.
std::string solidBackground(const char* colour) {
    return std::string("<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"") + colour +
           "\"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>";
}

// The tests fill this by position, as in {"Blue", false, "0000FF"}, so the order of the fields
// matters.
struct DeckSlide {
    std::string title;
    bool hidden = false;
    const char* background = "FFFFFF";
};

// Sections by name and the slides (from 0) they hold, written as PowerPoint 2010 writes them.
using DeckSections = std::vector<std::pair<std::string, std::vector<int>>>;

// Builds one slide for each entry, in order, with a title placeholder and a body text. Sections
// refer to slides by their place in this list, hidden ones included.
PPTXBuilder deckOf(const std::vector<DeckSlide>& slides, const DeckSections& sections = {}) {
    PPTXBuilder builder;
    for (const DeckSlide& slide : slides) {
        SlideSpec spec;
        // Shape 2 is the title, which the outline is expected to show. Shape 3 holds the title's
        // words again as plain text, so a search of a page's text for the title may meet either
        // shape.
        spec.shapes = titlePlaceholder(2, slide.title) + slides::testing::textShape(3, "Body of " + slide.title);
        spec.background = solidBackground(slide.background);
        // A slide without the show attribute is visible, so it is written for hidden slides alone.
        // The leading space parts it from what stands before it in the tag.
        if (slide.hidden) spec.attributes = " show=\"0\"";
        builder.addSlide(spec);
    }
    if (!sections.empty()) {
        std::string list =
            "<p:extLst><p:ext uri=\"{521415D9-36F7-43E2-AB2F-B90AF26B5E84}\"><p14:sectionLst "
            "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\">";
        // Raised before use, so the first section's id ends in 1. It fills the last digit of the
        // GUID, which keeps its proper length for up to nine sections.
        int number = 0;
        for (const auto& [name, members] : sections) {
            list += "<p14:section name=\"" + name + "\" id=\"{00000000-0000-0000-0000-00000000000" +
                    std::to_string(++number) + "}\"><p14:sldIdLst>";
            // Members count from 0 and slideID from 1: the section {"Closing", {2}} asks for
            // slideID(3), the id of the third slide.
            for (int member : members) list += "<p14:sldId id=\"" + PPTXBuilder::slideID(member + 1) + "\"/>";
            list += "</p14:sldIdLst></p14:section>";
        }
        builder.presentationExtras(list + "</p14:sectionLst></p:ext></p:extLst>");
    }
    return builder;
}

// ---- Reading the PDF back ----------------------------------------------------------------------

struct DeckOutlineEntry {
    std::string title;
    int page = -1;
    std::vector<DeckOutlineEntry> children;

    friend bool operator==(const DeckOutlineEntry&, const DeckOutlineEntry&) = default;
};

// GoogleTest finds this by its name and argument type, and prints a failed outline comparison as
// titles and pages instead of raw bytes.
void PrintTo(const DeckOutlineEntry& entry, std::ostream* out) {
    *out << "{\"" << entry.title << "\", " << entry.page << ", [";
    for (const DeckOutlineEntry& child : entry.children) PrintTo(child, out);
    *out << "]}";
}

// Width and height are in points, as poppler gives them.
struct DeckPage {
    double width = 0, height = 0;
    std::string text;
};

struct ReadDeckPDF {
    std::vector<DeckPage> pages;
    std::vector<DeckOutlineEntry> outline;
};

// Walks one level of the outline and calls itself for each entry's children. A null iterator is
// how poppler says that there is no outline or no child, and it gives an empty list. The caller
// keeps ownership of the iterator passed in.
std::vector<DeckOutlineEntry> deckOutline(PopplerIndexIter* iterator) {
    std::vector<DeckOutlineEntry> entries;
    if (!iterator) return entries;
    // The iterator already stands on the first entry, so the entry is read before moving on; a
    // loop that moved first would lose it.
    do {
        PopplerAction* action = poppler_index_iter_get_action(iterator);
        DeckOutlineEntry entry;
        if (action->type == POPPLER_ACTION_GOTO_DEST) {
            entry.title = action->goto_dest.title ? action->goto_dest.title : "";
            // Poppler numbers pages from 1 and the tests from 0, so a bookmark to page 1 becomes
            // 0.
            entry.page = action->goto_dest.dest->page_num - 1;
        }
        // The title belongs to the action. It has been copied into the entry by now, so the action
        // can go.
        poppler_action_free(action);
        // The child is a new iterator that has to be freed here, apart from the one being walked.
        PopplerIndexIter* child = poppler_index_iter_get_child(iterator);
        entry.children = deckOutline(child);
        if (child) poppler_index_iter_free(child);
        entries.push_back(std::move(entry));
    } while (poppler_index_iter_next(iterator));
    return entries;
}

// Collects size and text page by page, then the outline. An unreadable PDF is recorded as a
// failure and gives an empty result, so callers should check the page count before they index into
// the pages.
ReadDeckPDF readDeckPDF(const Bytes& pdf) {
    ReadDeckPDF read;
    GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    // The document holds its own reference to the bytes, so this one can be dropped whether or not
    // the opening worked.
    g_bytes_unref(bytes);
    if (!document) {
        // ADD_FAILURE rather than an ASSERT, because a fatal assertion returns without a value and
        // cannot stand in a function that returns one.
        ADD_FAILURE() << "poppler does not open the PDF";
        return read;
    }
    for (int index = 0; index < poppler_document_get_n_pages(document); ++index) {
        PopplerPage* page = poppler_document_get_page(document, index);
        DeckPage facts;
        poppler_page_get_size(page, &facts.width, &facts.height);
        char* text = poppler_page_get_text(page);
        facts.text = text ? text : "";
        // The text is allocated by GLib and freed with its function, which accepts null.
        g_free(text);
        g_object_unref(page);
        read.pages.push_back(std::move(facts));
    }
    PopplerIndexIter* iterator = poppler_index_iter_new(document);
    read.outline = deckOutline(iterator);
    // The iterator is null for a PDF without bookmarks, and poppler's free function is not called
    // on that.
    if (iterator) poppler_index_iter_free(iterator);
    g_object_unref(document);
    return read;
}

// The RGB of the pixel at (x, y) of a PNG.
std::array<int, 3> pixelAt(const Bytes& png, std::int64_t x, std::int64_t y) {
    // A picture that cannot be decoded gives -1 in each channel, which no real colour equals, so
    // the comparison fails with a plain value.
    const std::optional<Image> image = images::decode(png);
    if (!image) return {-1, -1, -1};
    const Pixels pixels = image->pixels();
    // Rows follow one another without padding, and each pixel takes as many values as there are
    // bands. In a picture 1,280 wide with 3 bands, (1270, 710) starts at (710 × 1280 + 1270) × 3 =
    // 2,730,210. The point has to lie inside the picture, which needs three bands or more.
    const std::size_t at = static_cast<std::size_t>((y * pixels.size.width + x) * pixels.bands);
    return {pixels.data[at], pixels.data[at + 1], pixels.data[at + 2]};
}

// ---- Errors compared with the engine's own ------------------------------------------------------

// The error a task ended with, as its type and what it carries; empty when it ended well.
std::string engineFailure(const std::function<void()>& body) {
    try {
        body();
    } catch (const layout::LayoutError& error) {
        return "LayoutError " + std::to_string(static_cast<int>(error.kind())) + " " + error.detail();
    } catch (const slides::SlideError& error) {
        return "SlideError " + std::to_string(static_cast<int>(error.kind())) + " " + error.payload();
    } catch (const layout::RenderError& error) {
        return "RenderError " + std::to_string(static_cast<int>(error.kind()));
    } catch (const ImportFailure& failure) {
        return "ImportFailure " + std::to_string(static_cast<int>(failure.kind()));
    } catch (const DocumentPages::Failure& failure) {
        // The two clauses after this are the general ones. std::system_error is itself a
        // std::exception, so it has to come first or its code would be lost in "other".
        return "DocumentPages::Failure " + std::to_string(static_cast<int>(failure.kind()));
    } catch (const std::system_error& error) {
        return "system_error " + std::to_string(error.code().value());
    } catch (const std::exception& error) {
        return std::string("other ") + error.what();
    }
    return "";
}

// Renders decks straight from a file to bytes in memory, with no library around them.
class PresentationPagesTest : public ::testing::Test {
protected:
    // Drives main_ until the task has finished and hands back its result. A task's error comes out
    // of here as an exception, which engineFailure relies on.
    template <class T>
    T run(Task<T> task) {
        return testing::runTask(main_, std::move(task));
    }
    // Answers the full path, so the call can stand where a deck is expected. A second file of the
    // same name in one test takes the place of the first.
    fs::path write(const std::string& name, const Bytes& bytes) {
        writeBytes(folder_.path() / name, bytes);
        return folder_.path() / name;
    }
    Bytes render(const fs::path& deck, TextLayoutPolicy policy = TextLayoutPolicy::preserveLayout) {
        return run(DocumentPages::render(deck, BookFormat::pptx, policy));
    }
    Bytes cover(const fs::path& deck, TextLayoutPolicy policy = TextLayoutPolicy::preserveLayout) {
        return run(DocumentPages::coverPNG(deck, policy));
    }

    // Declared in the base class, so the folder exists before the derived fixture's fields, which
    // build their paths from it, and outlives them.
    TemporaryFolder folder_;
    ManualExecutor main_;
};

// The hidden second slide belongs to "Opening" but must not reach the outline. With it gone, slide
// 2 becomes page 1, so "Closing" and "Cargo" point to 1 and not to 2. A section leads to its first
// shown page, and a deck without sections has its titles at the top level.
TEST_F(PresentationPagesTest, HiddenSlidesAreLeftOutUnlessAllAreAndTheOutlineCarriesTitlesAndSections) {
    const fs::path deck =
        write("three.pptx",
              deckOf({{"Harbour"}, {"Backstage", true}, {"Cargo"}}, {{"Opening", {0, 1}}, {"Closing", {2}}}).build());
    const ReadDeckPDF shown = readDeckPDF(render(deck));
    ASSERT_EQ(shown.pages.size(), 2u);
    for (const DeckPage& page : shown.pages) {
        EXPECT_DOUBLE_EQ(page.width, 960);
        EXPECT_DOUBLE_EQ(page.height, 540);
    }
    EXPECT_NE(shown.pages[0].text.find("Harbour"), std::string::npos) << shown.pages[0].text;
    EXPECT_NE(shown.pages[1].text.find("Cargo"), std::string::npos) << shown.pages[1].text;
    EXPECT_EQ(shown.pages[1].text.find("Backstage"), std::string::npos);
    EXPECT_EQ(shown.outline, (std::vector<DeckOutlineEntry>{{"Opening", 0, {{"Harbour", 0, {}}}},
                                                            {"Closing", 1, {{"Cargo", 1, {}}}}}));

    const fs::path hidden = write("hidden.pptx", deckOf({{"One", true}, {"Two", true}, {"Three", true}}).build());
    const ReadDeckPDF all = readDeckPDF(render(hidden));
    ASSERT_EQ(all.pages.size(), 3u);
    EXPECT_NE(all.pages[1].text.find("Two"), std::string::npos);
    EXPECT_EQ(all.outline, (std::vector<DeckOutlineEntry>{{"One", 0, {}}, {"Two", 1, {}}, {"Three", 2, {}}}));
}

TEST_F(PresentationPagesTest, TheWorkRunsOffTheCallingExecutor) {
    const fs::path deck = write("one.pptx", deckOf({{"Alone"}}).build());
    // Both tasks are started before the loop runs, so the rendering and the cover are under way
    // together on the same file.
    auto handle = spawn(main_, DocumentPages::render(deck, BookFormat::pptx, TextLayoutPolicy::preserveLayout));
    auto coverHandle = spawn(main_, DocumentPages::coverPNG(deck, TextLayoutPolicy::preserveLayout));
    // The calling loop only hands the work on: with nothing more it could run, neither is done.
    main_.runReady();
    EXPECT_FALSE(handle.isDone());
    EXPECT_FALSE(coverHandle.isDone());
    // The loop is needed again to bring the results back; they are read once both handles are
    // done.
    main_.runUntil([&] { return handle.isDone() && coverHandle.isDone(); });
    EXPECT_EQ(readDeckPDF(handle.result()).pages.size(), 1u);
    EXPECT_TRUE(images::inspect(coverHandle.result()));
}

TEST_F(PresentationPagesTest, TheCoverIsTheFirstVisibleSlideAt1280PixelsOnItsLongerEdge) {
    const fs::path deck =
        write("cover.pptx",
              deckOf({{"Hidden red", true, "FF0000"}, {"Blue", false, "0000FF"}, {"Green", false, "00FF00"}}).build());
    // The first slide is red but hidden, so a blue pixel shows that it was passed over, and the
    // size follows from the slide: 960 × 540 points times 1280 ÷ 960 is 1280 × 720.
    const Bytes png = cover(deck);
    const std::optional<ImageFileInfo> info = images::inspect(png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageFileType::png);
    EXPECT_EQ(info->storedSize, (PixelSize{1280, 720}));
    // Near the lower right corner the point meets the background: the title's frame ends 684
    // points from the left, which is pixel 912. PNG loses nothing, so the colour is compared
    // exactly.
    EXPECT_EQ(pixelAt(png, 1270, 710), (std::array<int, 3>{0, 0, 255}));

    // All hidden: the first slide.
    const fs::path hidden = write("hidden.pptx", deckOf({{"Red", true, "FF0000"}, {"Blue", true, "0000FF"}}).build());
    EXPECT_EQ(pixelAt(cover(hidden), 1270, 710), (std::array<int, 3>{255, 0, 0}));

    // No slide: nothing to draw.
    const fs::path empty = write("empty.pptx", PPTXBuilder().build());
    EXPECT_EQ(engineFailure([&] { cover(empty); }), "DocumentPages::Failure 0");
    // Pages of no slide are the renderer's refusal, passed on.
    EXPECT_EQ(engineFailure([&] { render(empty); }),
              "RenderError " + std::to_string(static_cast<int>(layout::RenderError::Kind::emptyDocument)));

    // A portrait slide: 1,280 on its height.
    PPTXBuilder portrait = deckOf({{"Tall"}});
    // These EMU are 540 × 960 points, the usual slide turned on its side. The scale is again 1280
    // ÷ 960, this time taken from the height.
    portrait.slideSize(6'858'000, 12'192'000);
    EXPECT_EQ(images::inspect(cover(write("portrait.pptx", portrait.build())))->storedSize, (PixelSize{720, 1280}));
}

TEST(PresentationCoverScaleTest, TheLongerEdgeNeverRoundsPast1280Pixels) {
    // Slide edges in points whose quotient 1,280 ÷ edge times the edge comes out above 1,280.
    for (double edge : {960.0, 720.0, 793.7, 1000.1, 333.3, 1.1, 99'999.9, 7.0, 49.0, 98.0}) {
        SCOPED_TRACE(edge);
        // The edge is tried as the width here and as the height below. The check rounds up, so a
        // product a hair above 1,280 would come out as 1,281.
        const double scale = presentationCoverScale({edge, edge / 2});
        EXPECT_EQ(std::ceil(edge * scale), 1280);
        EXPECT_EQ(std::ceil(presentationCoverScale({edge / 3, edge}) * edge), 1280);
    }
    // A size with an edge that is zero, infinite or not a number has no usable scale and answers
    // NaN. It has to be tested with isnan, since NaN equals nothing, not even itself.
    EXPECT_TRUE(std::isnan(presentationCoverScale({0, 540})));
    EXPECT_TRUE(std::isnan(presentationCoverScale({INFINITY, 540})));
    EXPECT_TRUE(std::isnan(presentationCoverScale({NAN, 540})));
}

TEST(PresentationLayoutOptionsTest, BudgetsAreFixedAndFieldsFollowTheClockLocaleAndTimeZone) {
    // Taken before the call and compared again after it, so the field date is held between two
    // readings of the clock without needing an exact time.
    const Date before = Clock::system().now();
    const layout::LayoutOptions options = DocumentPages::presentationLayoutOptions();
    // The budgets are 64 MiB for an asset and 128 MiB for the file. The bad input test below goes
    // just past the file and node limits, so it has to change along with them.
    EXPECT_EQ(options.maxAssetBytes, 67'108'864);
    EXPECT_EQ(options.maxNodes, 100'000);
    EXPECT_EQ(options.maxFileBytes, 134'217'728);
    EXPECT_GE(options.fieldDate, before);
    EXPECT_LE(options.fieldDate, Clock::system().now());
    EXPECT_FALSE(options.fieldLocaleIdentifier.empty());
    // A locale name from the environment, such as en_US.UTF-8, has an encoding after the dot,
    // which must not be part of the identifier.
    EXPECT_EQ(options.fieldLocaleIdentifier.find('.'), std::string::npos);
    EXPECT_FALSE(options.fieldTimeZoneIdentifier.empty());
}

// ---- Bad input ------------------------------------------------------------------------------------

class PresentationPagesInstallTest : public PresentationPagesTest {
protected:
    void SetUp() override {
        // poppler counts the pages, as the services do outside tests.
        services_->onPDFPageCount = [this](ByteView data) { return services_->DocumentServices::pdfPageCount(data); };
    }

    // The library store's calling order for a book's pages: the expected file, the download
    // generation, the rendering, the installation. Answers the page count, or nothing when the
    // pages were already there or the rendering was dropped.
    std::optional<std::int64_t> ensurePages(const Book& book) {
        // Worked out before the rendering and passed to the installation at the end, like the
        // generation, so both describe the state in which the work began.
        const fs::path target = worker_.documentPagesFile(book);
        if (run(worker_.hasDocumentPages(book))) return std::nullopt;
        const std::optional<std::int64_t> generation = run(worker_.downloadGeneration(book.id));
        if (!generation) return std::nullopt;
        // The layout policy comes from the same settings that worker_ was given. A test that
        // stores another policy therefore changes both the drawing and the file name.
        Bytes data = run(DocumentPages::render(worker_.storedFile(book), book.format,
                                               DocumentPages::storedTextLayout(book.id, defaults_)));
        return run(worker_.installDocumentPages(std::move(data), book, *generation, target));
    }

    // Puts the bytes where the worker looks for a book's file, without an import, so that broken
    // decks can be stored as well. This file lies outside the book's folder of pages, which the
    // bad input test expects to be absent.
    Book storedDeck(const Bytes& bytes) {
        Book book;
        book.id = UUID::random();
        book.format = BookFormat::pptx;
        writeBytes(worker_.storedFile(book), bytes);
        return book;
    }

    // The order of these fields matters: worker_ takes the other three, so it is declared last,
    // built last and destroyed first.
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
};

TEST_F(PresentationPagesInstallTest, EachTextLayoutRendersToItsOwnFileAndInstallingOneRemovesTheOthers) {
    // A text longer than its box, so that each policy has something to fit.
    PPTXBuilder builder = deckOf({{"Fitting"}});
    SlideSpec crowded;
    std::string longText;
    // Forty times 40 characters, so 1,600 in one text box.
    for (int index = 0; index < 40; ++index) longText += "Words that will not fit in a small box. ";
    crowded.shapes = titlePlaceholder(2, "Crowded") + slides::testing::textShape(3, longText);
    builder.addSlide(crowded);
    const Book book = storedDeck(builder.build());
    const fs::path folder = worker_.bookFolder(book.id);

    const std::vector<std::pair<TextLayoutPolicy, std::string>> cases = {
        {TextLayoutPolicy::fitTextToLayout, "presentation-v3-shrink.pdf"},
        {TextLayoutPolicy::fitLayoutToText, "presentation-v3-expand.pdf"},
        {TextLayoutPolicy::preserveLayout, "presentation-v3.pdf"},
    };
    for (const auto& [policy, name] : cases) {
        SCOPED_TRACE(name);
        // Changes the file that counts as this book's pages. The PDF of the policy before it no
        // longer answers for the book, so the next call renders anew.
        DocumentPages::storeTextLayout(policy, book.id, defaults_);
        EXPECT_EQ(worker_.documentPagesFile(book), folder / name);
        EXPECT_EQ(ensurePages(book), 2);
        EXPECT_TRUE(run(worker_.hasDocumentPages(book)));
        EXPECT_EQ(ensurePages(book), std::nullopt);  // the file is there: nothing is rendered again
        // Goes through all three names: the one just installed has to exist and the other two must
        // not, which shows that the earlier policy's file was removed.
        for (const auto& [otherPolicy, other] : cases) EXPECT_EQ(fs::exists(folder / other), other == name) << other;
        const ReadDeckPDF read = readDeckPDF(files::readFile(folder / name));
        EXPECT_EQ(read.outline, (std::vector<DeckOutlineEntry>{{"Fitting", 0, {}}, {"Crowded", 1, {}}}));
    }
}

TEST_F(PresentationPagesInstallTest, BadFilesFailWithTheEnginesOwnErrorAndNothingIsInstalled) {
    // Over 128 MiB: a sparse file takes no room.
    const Book large = storedDeck(deckOf({{"Large"}}).build());
    // 129 MiB is 135,266,304 bytes against a limit of 134,217,728. The deck was sound before it
    // grew, so its size is what the engine refuses.
    fs::resize_file(worker_.storedFile(large), 129 * 1'048'576);
    // A Word document named as a presentation.
    const Book renamed = storedDeck(files::readFile(impressFixture("report-libreoffice.docx")));
    // More drawable nodes than the budget: a table of 100,100 cells, each cell a node.
    std::string table = "<a:tbl><a:tblPr/><a:tblGrid>";
    for (int column = 0; column < 100; ++column) table += "<a:gridCol w=\"12700\"/>";
    table += "</a:tblGrid>";
    // The row is built once and repeated 1,001 times: with 100 cells each that makes 100,100, just
    // over the budget of 100,000.
    std::string row = "<a:tr h=\"12700\">";
    for (int column = 0; column < 100; ++column) row += "<a:tc><a:txBody><a:bodyPr/><a:p/></a:txBody><a:tcPr/></a:tc>";
    row += "</a:tr>";
    for (int index = 0; index < 1001; ++index) table += row;
    PPTXBuilder crowded;
    crowded.addSlide(slides::testing::tableFrame(2, table + "</a:tbl>"));
    const Book overBudget = storedDeck(crowded.build(true));

    // The books are pointed to, not copied, so they have to outlive the list. An empty expected
    // text means that the engine's own answer is the sole measure for that file.
    struct Case {
        const char* name;
        const Book* book;
        std::string expected;
        bool quick = true;  // laying out 100,000 nodes takes seconds: that deck goes through once
    };
    // The Japanese words are the detail that the engine gives with the error: the size of the
    // source file in the first case, the number of drawn nodes in the last. Both cases share one
    // kind, so the detail tells which limit was met.
    const std::vector<Case> cases = {
        {"129 MiB", &large,
         "LayoutError " + std::to_string(static_cast<int>(layout::LayoutError::Kind::limitExceeded)) +
             " 原本ファイルのサイズ"},
        {"docx renamed", &renamed, ""},
        {"node budget", &overBudget,
         "LayoutError " + std::to_string(static_cast<int>(layout::LayoutError::Kind::limitExceeded)) + " 描画ノード数",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path stored = worker_.storedFile(*c.book);
        // The engine's own answer on the same file with the same options.
        const std::string engine = c.quick ? engineFailure([&] {
            run(layout::LayoutEngine::layoutFile(stored, DocumentPages::presentationLayoutOptions()));
        })
                                           : c.expected;
        // An empty answer would mean that the engine accepted the file, and the comparisons after
        // it would then prove nothing about errors.
        ASSERT_FALSE(engine.empty());
        if (!c.expected.empty()) {
            EXPECT_EQ(engine, c.expected);
        }
        EXPECT_EQ(engineFailure([&] { ensurePages(*c.book); }), engine);
        if (c.quick) {
            EXPECT_EQ(engineFailure([&] { cover(stored); }), engine);
        }
        // The error leaves ensurePages before the installation is reached, so not even the folder
        // for the pages may have been made.
        EXPECT_FALSE(fs::exists(worker_.bookFolder(c.book->id)));
        EXPECT_FALSE(run(worker_.hasDocumentPages(*c.book)));
    }
}

// ---- LibreOffice decks end to end -----------------------------------------------------------------

TEST_F(PresentationPagesInstallTest, ALibreOfficeDeckIsImportedOpenedAndCoveredEndToEnd) {
    // The test chooses the id itself, so it can ask for the book's folder and thumbnail by it
    // later.
    const UUID id = UUID::random();
    const Book book = run(worker_.importBook(impressFixture("impress-harbour.pptx"), std::nullopt, id)).book;
    EXPECT_EQ(book.format, BookFormat::pptx);

    EXPECT_EQ(ensurePages(book), 2);  // the second of three slides is hidden
    // No layout was stored for this new book, so this name also shows that preserving the layout
    // is the default.
    const fs::path pages = worker_.bookFolder(id) / "presentation-v3.pdf";
    const ReadDeckPDF read = readDeckPDF(files::readFile(pages));
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_NE(read.pages[0].text.find("Ships of the morning tide"), std::string::npos) << read.pages[0].text;
    EXPECT_NE(read.pages[1].text.find("1851"), std::string::npos) << read.pages[1].text;  // the table
    EXPECT_EQ(read.outline, (std::vector<DeckOutlineEntry>{{"Harbour log", 0, {}}, {"Cargo by year", 1, {}}}));

    const std::optional<Bytes> stored = run(worker_.makeCover(book));
    ASSERT_TRUE(stored);
    // What makeCover answers has to be the very bytes on disk, not another encoding of the same
    // picture.
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(id)), *stored);
    const std::optional<ImageFileInfo> info = images::inspect(*stored);
    ASSERT_TRUE(info);
    EXPECT_EQ(std::max(info->storedSize.width, info->storedSize.height), 1280);
    EXPECT_LE(static_cast<std::int64_t>(stored->size()), LibraryFileWorker::coverByteLimit);
    // Counted before and after the second makeCover. Equal bytes alone could also come from
    // drawing the slide again; the unchanged count rules that out.
    EXPECT_EQ(services_->callCount("slideCoverPicture"), 1u);
    EXPECT_EQ(run(worker_.makeCover(book)), stored);  // stored: not drawn again
    EXPECT_EQ(services_->callCount("slideCoverPicture"), 1u);
}

TEST_F(PresentationPagesInstallTest, ALibreOfficeDeckOnItsTitleContentLayoutRenders) {
    // LibreOffice 7.4 gives two pairs of placeholders of its "Title, Content" layout the same ids
    // (title and slide number, subtitle and date): the deck renders all the same.
    const UUID id = UUID::random();
    const Book book = run(worker_.importBook(impressFixture("impress-title-content.pptx"), std::nullopt, id)).book;
    EXPECT_EQ(ensurePages(book), 2);
    // The name is asked for with the policy that applies when none is stored, so this test does
    // not depend on how the file is spelled.
    const ReadDeckPDF read = readDeckPDF(files::readFile(
        worker_.bookFolder(id) / DocumentPages::fileName(BookFormat::pptx, TextLayoutPolicy::preserveLayout)));
    ASSERT_EQ(read.pages.size(), 2u);
    EXPECT_NE(read.pages[0].text.find("Harbour log"), std::string::npos) << read.pages[0].text;
    EXPECT_NE(read.pages[0].text.find("Ships of the morning tide"), std::string::npos) << read.pages[0].text;
    EXPECT_NE(read.pages[1].text.find("1851"), std::string::npos) << read.pages[1].text;
    EXPECT_EQ(read.outline, (std::vector<DeckOutlineEntry>{{"Harbour log", 0, {}}, {"Cargo by year", 1, {}}}));
    // The cover is drawn from the stored file as well, so the repeated ids are met on that path
    // too. The slide is wider than high, which puts the 1,280 on the width.
    EXPECT_EQ(images::inspect(cover(worker_.storedFile(book)))->storedSize.width, 1280);
}

TEST_F(PresentationPagesInstallTest, ALibreOfficeDeckWithEverySlideHiddenShowsThemAll) {
    const UUID id = UUID::random();
    const Book book = run(worker_.importBook(impressFixture("impress-all-hidden.pptx"), std::nullopt, id)).book;
    EXPECT_EQ(ensurePages(book), 2);
    const ReadDeckPDF read = readDeckPDF(files::readFile(
        worker_.bookFolder(id) / DocumentPages::fileName(BookFormat::pptx, TextLayoutPolicy::preserveLayout)));
    // With each slide hidden none is left out, so the pages keep the places of the slides: 0 and
    // 1.
    EXPECT_EQ(read.outline, (std::vector<DeckOutlineEntry>{{"Harbour log", 0, {}}, {"Hidden notes", 1, {}}}));
    // Its cover is its first slide, at 1,280 on the longer edge of LibreOffice's 28 × 15.75 cm page.
    const Bytes png = cover(worker_.storedFile(book));
    EXPECT_EQ(images::inspect(png)->storedSize.width, 1280);
}

TEST_F(PresentationPagesInstallTest, ASlideCoverIsEncodedAndInstalledByCoverMaking) {
    // The hidden slide is red and the shown one blue, so the stored picture tells which was drawn.
    const Book book = storedDeck(deckOf({{"Hidden", true, "FF0000"}, {"Shown", false, "0000FF"}}).build());
    const std::optional<Bytes> stored = run(worker_.makeCover(book));
    ASSERT_TRUE(stored);
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book.id)), *stored);
    const std::optional<Image> decoded = images::decode(*stored);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), (PixelSize{1280, 720}));
    const Pixels pixels = decoded->pixels();
    // The pixel at (1260, 700), close to the lower right corner and so on the background. Its
    // first value is red and its third is blue, and the limits leave room for the small shifts of
    // the encoding.
    const std::size_t corner = static_cast<std::size_t>((700 * 1280 + 1260) * pixels.bands);
    EXPECT_LT(pixels.data[corner], 30);  // blue, through lossy encoding
    EXPECT_GT(pixels.data[corner + 2], 220);
}

}  // namespace
}  // namespace quillary::document_import::presentation_pages_test
