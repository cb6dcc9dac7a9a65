// Presentation contents on PPTX packages built here: the slide list, titles, hidden slides and
// sections, and the outline written into rendered pages, read back through poppler.

#include "app/document_import/document_pages/presentation_contents.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <poppler.h>

#include <memory>
#include <string>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/tests/qpdf_checks.h"
#include "app/document_import/tests/test_support.h"
#include "base/testing/corpus.h"
#include "base/testing/zip_builder.h"

namespace quillary::document_import::presentation_contents_test {
namespace {

namespace fs = std::filesystem;
using Heading = PresentationContents::Heading;
using testing::TemporaryFolder;
using testing::writeBytes;

// Type URI written on every relationship that presentationOf generates for a slide. Tests that
// need another type pass their own element through extraRelationships.
constexpr const char* slideRelationship = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";

// One slide of a test deck. Only the target is required. An empty titleXML gives a slide with body
// text but no title shape, and an empty relationshipID lets presentationOf derive one from the
// slide's position.
struct TestSlide {
    TestSlide(std::string target, std::string titleXML = "", std::string show = "", std::string relationshipID = "",
              bool writePart = true)
        : target(std::move(target)),
          titleXML(std::move(titleXML)),
          show(std::move(show)),
          relationshipID(std::move(relationshipID)),
          writePart(writePart) {}

    std::string target;          // the relationship's target
    std::string titleXML;        // the title shape's XML
    std::string show;            // the root's show attribute, empty for none
    std::string relationshipID;  // defaults to rId<n>
    // When false, the slide list and the relationships still name the slide but the package holds
    // no such part. This is how the tests build dangling targets.
    bool writePart = true;
};

// The placeholder type is what marks the shape as a title, so passing "body" gives a shape the
// title lookup has to pass over. The paragraphs are inserted as raw XML.
std::string titleShape(const std::string& paragraphs, const char* type = "title") {
    return std::string("<p:sp><p:nvSpPr><p:nvPr><p:ph type=\"") + type + "\"/></p:nvPr></p:nvSpPr><p:txBody>" +
           paragraphs + "</p:txBody></p:sp>";
}

// Each string becomes its own run with nothing between them, so {"Quar", "terly"} must read back
// as one word. The text is not escaped and has to be valid XML content already.
std::string textParagraph(const std::vector<std::string>& runs) {
    std::string xml = "<a:p>";
    for (const std::string& run : runs) xml += "<a:r><a:t>" + run + "</a:t></a:r>";
    return xml + "</a:p>";
}

// A package of the slides; `sections` is the XML of the section list, put in an extension.
Bytes presentationOf(const std::vector<TestSlide>& slides, const std::string& sections = "",
                     const std::string& extraRelationships = "") {
    std::string list = "<p:sldIdLst>";
    std::string relationships =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    test_support::zip::Entries entries;
    for (std::size_t index = 0; index < slides.size(); ++index) {
        const TestSlide& slide = slides[index];
        // The default ids count from rId10, so the first slide is rId10 and the second rId11. A
        // test that wants to collide with a generated id in extraRelationships relies on this.
        const std::string id = slide.relationshipID.empty() ? "rId" + std::to_string(index + 10) : slide.relationshipID;
        // Slide ids are 256 plus the index, and section() uses the same sum to refer to slides.
        // Changing one without the other would leave the sections pointing at no slide.
        list += "<p:sldId id=\"" + std::to_string(256 + index) + "\" r:id=\"" + id + "\"/>";
        relationships +=
            "<Relationship Id=\"" + id + "\" Type=\"" + slideRelationship + "\" Target=\"" + slide.target + "\"/>";
        // The list entry and the relationship are already written at this point, so skipping here
        // leaves out the part alone.
        if (!slide.writePart) continue;
        // Gives the entry name the target should resolve to: "/ppt/slides/slide1.xml" becomes
        // "ppt/slides/slide1.xml", and "slides/slide2.xml" becomes "ppt/slides/slide2.xml". Dot
        // segments are not resolved, so targets with ".." are used with writePart false.
        std::string part = slide.target.starts_with('/') ? slide.target.substr(1) : "ppt/" + slide.target;
        // A shape with plain body text and no placeholder comes before the title shape. A reader
        // that took the first text it met would return "body text" and fail the title checks.
        entries.push_back({part, "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"" +
                                     (slide.show.empty() ? std::string() : " show=\"" + slide.show + "\"") +
                                     "><p:cSld><p:spTree><p:sp><p:txBody>" + textParagraph({"body text"}) +
                                     "</p:txBody></p:sp>" + slide.titleXML + "</p:spTree></p:cSld></p:sld>"});
    }
    list += "</p:sldIdLst>";
    // The extra relationships come last, after those of the slides, so a test can place a second
    // element with an id that is already taken.
    relationships += extraRelationships + "</Relationships>";
    entries.push_back({"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\" xmlns:p14=\"p14\">" + list +
                                                   "<p:extLst><p:ext><p14:sectionLst>" + sections +
                                                   "</p14:sectionLst></p:ext></p:extLst></p:presentation>"});
    entries.push_back({"ppt/_rels/presentation.xml.rels", relationships});
    return test_support::zip::storedZIP(entries);
}

// The indices are positions in the slide vector given to presentationOf, from 0, not slide
// numbers. They need not be adjacent: {0, 1, 3} lists ids 256, 257 and 259.
std::string section(const std::string& name, std::initializer_list<int> slideIndices) {
    std::string xml = "<p14:section name=\"" + name + "\"><p14:sldIdLst>";
    for (int index : slideIndices) xml += "<p14:sldId id=\"" + std::to_string(256 + index) + "\"/>";
    return xml + "</p14:sldIdLst></p14:section>";
}

// Writes decks into a folder of the test's own and turns a failed read into a value that can be
// compared. GoogleTest builds a new fixture for each test, so the folder and the counter are not
// shared between tests.
class PresentationContentsTest : public ::testing::Test {
protected:
    fs::path write(const Bytes& bytes) {
        // The counter goes up before each use, giving deck1.pptx, deck2.pptx and so on, so a test
        // that writes several decks does not overwrite an earlier one.
        const fs::path file = folder_.path() / ("deck" + std::to_string(++count_) + ".pptx");
        writeBytes(file, bytes);
        return file;
    }
    // Returns nullopt when the headings were read without an error. Only ImportFailure is caught;
    // an exception of another type leaves the function and fails the test.
    std::optional<ImportFailure::Kind> failureOf(const fs::path& file) {
        try {
            PresentationContents::headings(file);
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        return std::nullopt;
    }

    TemporaryFolder folder_;
    int count_ = 0;
};

TEST_F(PresentationContentsTest, HiddenSlidesAreLeftOutUnlessAllAre) {
    // Both spellings, "0" and "false", hide a slide. With every slide hidden, all three are kept
    // and numbered as if they were shown.
    const auto all = PresentationContents::headings(
        write(presentationOf({{"slides/slide1.xml", titleShape(textParagraph({"One"})), "0"},
                              {"slides/slide2.xml", titleShape(textParagraph({"Two"})), "false"},
                              {"slides/slide3.xml", titleShape(textParagraph({"Three"})), "0"}})));
    EXPECT_EQ(all, (std::vector<Heading>{{"One", 0, {}}, {"Two", 1, {}}, {"Three", 2, {}}}));

    const auto one = PresentationContents::headings(
        write(presentationOf({{"slides/slide1.xml", titleShape(textParagraph({"One"})), "0"},
                              {"slides/slide2.xml", titleShape(textParagraph({"Two"})), "1"},
                              {"slides/slide3.xml", titleShape(textParagraph({"Three"})), "false"}})));
    // The page counts shown slides only: "Two" is the second slide of the deck but lands on page
    // 0, because the slide before it is hidden.
    EXPECT_EQ(one, (std::vector<Heading>{{"Two", 0, {}}}));

    // A deck without slides is valid and gives an empty list, not a failure.
    EXPECT_TRUE(PresentationContents::headings(write(presentationOf({}))).empty());
}

TEST_F(PresentationContentsTest, SlideTargetsResolveInsideThePackageOnly) {
    const auto headings = PresentationContents::headings(
        write(presentationOf({{"/ppt/slides/slide1.xml", titleShape(textParagraph({"Absolute"}))},
                              {"slides/slide2.xml", titleShape(textParagraph({"Relative"}))}})));
    // A leading slash resolves from the package root and a plain path from ppt/, the folder of
    // presentation.xml. Both forms have to reach their part.
    EXPECT_EQ(headings, (std::vector<Heading>{{"Absolute", 0, {}}, {"Relative", 1, {}}}));

    // ../slides/slide3.xml climbs out of ppt/: the relationship is ignored and its slide fails.
    EXPECT_EQ(
        failureOf(write(presentationOf({{"slides/slide1.xml", ""}, {"../slides/slide3.xml", "", "", "", false}}))),
        ImportFailure::Kind::invalidArchive);
    // The C++ literal holds a single backslash. It does not count as a path separator, so this
    // target finds no part either.
    EXPECT_EQ(failureOf(write(presentationOf({{"slides\\slide1.xml", "", "", "", false}}))),
              ImportFailure::Kind::invalidArchive);
    // A slide part missing, an external or non-slide relationship, an id without a relationship.
    EXPECT_EQ(failureOf(write(presentationOf({{"slides/slide1.xml", "", "", "", false}}))),
              ImportFailure::Kind::invalidArchive);
    // The extra element reuses rId10, the id generated for the only slide. If it replaced the
    // first one, the slide would have no part and the read would fail.
    EXPECT_EQ(failureOf(write(presentationOf({{"slides/slide1.xml", ""}}, "",
                                             "<Relationship Id=\"rId10\" Type=\"x/slide\" Target=\"http://x/s.xml\" "
                                             "TargetMode=\"External\"/>"))),
              std::nullopt);  // the later external one is skipped, the first stays
    EXPECT_EQ(failureOf(write(presentationOf({{"slides/slide1.xml", "", "", "rIdX"}}, "",
                                             "<Relationship Id=\"rIdX\" Type=\"x/slideLayout\" "
                                             "Target=\"slides/slide1.xml\"/>"))),
              std::nullopt);  // a later relationship with the same id replaces the earlier

    // Parts missing or not XML.
    EXPECT_EQ(failureOf(write(test_support::zip::storedZIP({{"ppt/_rels/presentation.xml.rels", "<Relationships/>"}}))),
              ImportFailure::Kind::invalidArchive);
    // The relationships part is required even though this presentation lists no slides.
    EXPECT_EQ(failureOf(write(test_support::zip::storedZIP({{"ppt/presentation.xml", "<p:presentation/>"}}))),
              ImportFailure::Kind::invalidArchive);
    // Both parts are present here, but the root element of the first is never closed, so parsing
    // it has to fail.
    EXPECT_EQ(failureOf(write(test_support::zip::storedZIP(
                  {{"ppt/presentation.xml", "<p:presentation>"}, {"ppt/_rels/presentation.xml.rels", "<R/>"}}))),
              ImportFailure::Kind::invalidArchive);
    EXPECT_EQ(failureOf(write(toBytes("not a zip"))), ImportFailure::Kind::invalidArchive);
}

TEST_F(PresentationContentsTest, TitlesJoinParagraphsWithASpaceAndFallBackToTheSlideNumber) {
    const auto headings = PresentationContents::headings(write(
        presentationOf({{"slides/slide1.xml", titleShape(textParagraph({"Quarterly"}) + textParagraph({"Results"}))},
                        {"slides/slide2.xml", titleShape(textParagraph({"Quar", "terly"}), "ctrTitle")},
                        {"slides/slide3.xml", titleShape(textParagraph({"  "}))},
                        {"slides/slide4.xml", titleShape(textParagraph({"Hidden"})), "0"},
                        {"slides/slide5.xml", ""},
                        {"slides/slide6.xml", titleShape(textParagraph({"\n Padded \t"}), "body") +
                                                  titleShape(textParagraph({" Second "}))}})));
    // Runs join without a space and paragraphs with one. The blank title on the third slide falls
    // back to "Slide 3". The fourth slide is hidden, so the untitled fifth one becomes "Slide 4",
    // numbered by its place among the shown slides. On the last slide the "body" placeholder is
    // passed over, although it comes first, and " Second " is trimmed.
    EXPECT_EQ(headings, (std::vector<Heading>{{"Quarterly Results", 0, {}},
                                              {"Quarterly", 1, {}},
                                              {"Slide 3", 2, {}},
                                              {"Slide 4", 3, {}},
                                              {"Second", 4, {}}}));
}

TEST_F(PresentationContentsTest, SectionsAreTrimmedAndEmptyNamesIgnored) {
    const auto headings =
        PresentationContents::headings(write(presentationOf({{"slides/slide1.xml", titleShape(textParagraph({"A"}))},
                                                             {"slides/slide2.xml", titleShape(textParagraph({"B"}))},
                                                             {"slides/slide3.xml", titleShape(textParagraph({"C"}))}},
                                                            section(" Intro ", {0, 1}) + section("", {2}))));
    // Slides 0 and 1 get the trimmed name "Intro". The third slide is in a section whose name is
    // empty, which counts as having no section at all.
    EXPECT_EQ(headings, (std::vector<Heading>{{"A", 0, "Intro"}, {"B", 1, "Intro"}, {"C", 2, {}}}));
}

TEST_F(PresentationContentsTest, ParsingStopsAtNestingDeeperThan99Elements) {
    auto nested = [](int depth) {
        std::string xml;
        for (int index = 0; index < depth; ++index) xml += "<a:e>";
        xml += "text";
        for (int index = 0; index < depth; ++index) xml += "</a:e>";
        return xml;
    };
    // 99 nested elements are the deepest input accepted; the same text with 100 is refused below.
    auto root = PresentationContents::parse(asBytes(nested(99)));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "e");
    // The count of 99 includes the root, so descendants also matches the nodes it is given, not
    // just what lies below them.
    EXPECT_EQ(PresentationContents::descendants({root.get()}, "e").size(), 99u);
    try {
        PresentationContents::parse(asBytes(nested(100)));
        // Reached only if parse returned without throwing. It records a failure, because a missing
        // exception would otherwise go unnoticed.
        ADD_FAILURE() << "parsed";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidArchive);
    }
    EXPECT_THROW(PresentationContents::parse(asBytes("")), ImportFailure);
    EXPECT_THROW(PresentationContents::parse(asBytes("<a><b></a>")), ImportFailure);

    // Names lose their prefix, attributes keep theirs, text joins in order.
    auto node = PresentationContents::parse(asBytes("<p:x r:id=\"7\" plain=\"y\">one<c/>two<p:c>in</p:c></p:x>"));
    EXPECT_EQ(node->name, "x");
    EXPECT_EQ(node->attribute("r:id"), std::optional<std::string_view>("7"));
    // The lookup uses the full attribute name, prefix included, so "id" does not find "r:id".
    EXPECT_EQ(node->attribute("id"), std::nullopt);
    // A node's text holds its own pieces only. The "in" inside the last child is left out and
    // belongs to that child.
    EXPECT_EQ(node->text, "onetwo");
    const auto found = PresentationContents::descendants({node.get()}, "c");
    // Both <c/> and <p:c> match, since prefixes are dropped from element names. They come in
    // document order, so the one with text is second.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1]->text, "in");
}

// ---- The outline -----------------------------------------------------------------------------------

struct OutlineEntry {
    std::string title;
    int page = 0;  // from 0
    double top = 0;
    std::vector<OutlineEntry> children;

    friend bool operator==(const OutlineEntry&, const OutlineEntry&) = default;
};

// Collects the items of one level and calls itself for each item's children. A null iterator,
// which poppler returns where there are no items, gives an empty list and ends the recursion.
std::vector<OutlineEntry> outlineEntries(PopplerDocument* document, PopplerIndexIter* iterator) {
    std::vector<OutlineEntry> entries;
    if (!iterator) return entries;
    // A new iterator already stands on its first item, so the body runs before the first move to
    // the next one.
    do {
        PopplerAction* action = poppler_index_iter_get_action(iterator);
        OutlineEntry entry;
        // An item with any other kind of action keeps the defaults, an empty title and page 0, and
        // so fails the comparison with an expected entry.
        if (action->type == POPPLER_ACTION_GOTO_DEST) {
            entry.title = action->goto_dest.title ? action->goto_dest.title : "";
            PopplerDest* destination = action->goto_dest.dest;
            // Poppler counts pages from 1, while headings and expected entries count from 0.
            entry.page = destination->page_num - 1;
            entry.top = destination->top;
        }
        // The title and destination belong to the action, so it can be freed only after they have
        // been copied into the entry.
        poppler_action_free(action);
        PopplerIndexIter* child = poppler_index_iter_get_child(iterator);
        entry.children = outlineEntries(document, child);
        if (child) poppler_index_iter_free(child);
        entries.push_back(std::move(entry));
    } while (poppler_index_iter_next(iterator));
    return entries;
}

// Loads the PDF from memory and reads its whole outline. If poppler cannot open it, the result is
// empty and *pageCount keeps the caller's value, which is why callers set it to 0 first.
std::vector<OutlineEntry> outlineOf(const Bytes& pdf, int* pageCount) {
    GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    // The document holds its own reference to the bytes, so this one can be dropped right away.
    g_bytes_unref(bytes);
    if (!document) return {};
    *pageCount = poppler_document_get_n_pages(document);
    PopplerIndexIter* iterator = poppler_index_iter_new(document);
    std::vector<OutlineEntry> entries = outlineEntries(document, iterator);
    if (iterator) poppler_index_iter_free(iterator);
    g_object_unref(document);
    return entries;
}

// A rendered PDF of `pages` A4 pages.
Bytes pagesPDF(int pages) {
    RichText text;
    for (int index = 0; index < pages; ++index) {
        RichText::Paragraph paragraph;
        paragraph.runs.push_back({"Page " + std::to_string(index + 1), RichRunStyle()});
        // The first page gets no break, as one before it could add an empty page and put the count
        // one off.
        paragraph.style.pageBreakBefore = index > 0;
        text.append(paragraph);
    }
    // The German locale selects A4, whose height of 297 mm is about 842 points. The outline checks
    // expect that number as the top of each page.
    return DocumentPages::renderText(text, TextPageSetup::forLocale("de_DE"));
}

TEST_F(PresentationContentsTest, SectionRunsBecomeOutlineItemsHoldingTheirSlides) {
    const fs::path deck = write(presentationOf({{"slides/slide1.xml", titleShape(textParagraph({"First"}))},
                                                {"slides/slide2.xml", titleShape(textParagraph({"Second"}))},
                                                {"slides/slide3.xml", titleShape(textParagraph({"Third"}))},
                                                {"slides/slide4.xml", titleShape(textParagraph({"Fourth"}))}},
                                               section("A", {0, 1, 3})));
    const Bytes outlined = PresentationContents::outlinedPDF(pagesPDF(4), deck);
    int pages = 0;
    const std::vector<OutlineEntry> outline = outlineOf(outlined, &pages);
    EXPECT_EQ(pages, 4);
    // A section item covers a run of neighbouring slides and points to the first of them. Slide 3
    // is outside section A and splits it, so "A" appears twice, on pages 0 and 3, with "Third"
    // between the two at the top level.
    const std::vector<OutlineEntry> expected = {
        {"A", 0, 842, {{"First", 0, 842, {}}, {"Second", 1, 842, {}}}},
        {"Third", 2, 842, {}},
        {"A", 3, 842, {{"Fourth", 3, 842, {}}}},
    };
    EXPECT_EQ(outline, expected);
}

TEST_F(PresentationContentsTest, TheOutlineIsAppendedToTheDrawnFileOrTheFileIsWrittenAgain) {
    // The first title has parentheses and a backslash, which delimit or escape text in PDF literal
    // strings, and characters outside ASCII, so it reads back intact only if the writer encodes it
    // properly.
    const std::vector<PresentationContents::Heading> headings = {
        {"Überblick (1) \\ 概要", 0, std::nullopt}, {"Second", 1, "Part B"}, {"Third", 2, "Part B"}};
    const std::vector<OutlineEntry> expected = {
        {"Überblick (1) \\ 概要", 0, 842, {}},
        {"Part B", 1, 842, {{"Second", 1, 842, {}}, {"Third", 2, 842, {}}}},
    };
    const Bytes drawn = pagesPDF(3);
    // A copy is passed so that drawn stays available for the byte comparison below.
    const Bytes outlined = PresentationContents::outlinedPDF(Bytes(drawn), headings);
    // An update after the drawn file: its bytes are kept as they are.
    ASSERT_GT(outlined.size(), drawn.size());
    // This form of std::equal reads as many bytes from outlined as drawn has, so the size
    // assertion has to come first.
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), outlined.begin()));
    int pages = 0;
    EXPECT_EQ(outlineOf(outlined, &pages), expected);
    EXPECT_EQ(pages, 3);
    // qpdf reads the update without repairing anything.
    const qpdf_checks::QPDFReading reading = qpdf_checks::readWithQPDF(outlined);
    EXPECT_TRUE(reading.hasOutlines);
    EXPECT_FALSE(reading.anyWarnings);

    // A file ending in a cross-reference stream is written again whole, with the same outline.
    const Bytes streamed = qpdf_checks::withXRefStream(drawn);
    const Bytes rewritten = PresentationContents::outlinedPDF(Bytes(streamed), headings);
    EXPECT_FALSE(std::equal(streamed.begin(), streamed.end(), rewritten.begin()));
    // Reset so that the 3 from the earlier read cannot pass for this one if the rewritten file
    // fails to open.
    pages = 0;
    EXPECT_EQ(outlineOf(rewritten, &pages), expected);
    EXPECT_EQ(pages, 3);
    // The overload taking a view must give the same outline as the one given an owned buffer.
    EXPECT_EQ(outlineOf(PresentationContents::outlinedPDF(ByteView(drawn), headings), &pages), expected);
}

TEST_F(PresentationContentsTest, APageCountThatIsNotTheSlideCountIsRefused) {
    const fs::path deck = write(presentationOf({{"slides/slide1.xml", ""}, {"slides/slide2.xml", ""}}));
    // The deck has two slides, so these are one page too few and one too many. Matching pages to
    // slides would be wrong in either case, so the call has to throw.
    for (int pages : {1, 3}) {
        try {
            PresentationContents::outlinedPDF(pagesPDF(pages), deck);
            ADD_FAILURE() << pages << " pages outlined";
        } catch (const ImportFailure& failure) {
            EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidArchive);
        }
    }
    EXPECT_THROW(PresentationContents::outlinedPDF(asBytes("not a PDF"), deck), ImportFailure);
    // With the matching count the same deck is accepted, which shows that the refusals above come
    // from the page count and not from the untitled slides.
    EXPECT_NO_THROW(PresentationContents::outlinedPDF(pagesPDF(2), deck));
}

TEST_F(PresentationContentsTest, PublicDecksGiveOneHeadingPerShownSlideOrAnArchiveError) {
    const auto folder = test_support::corpusFolder("pptx");
    if (!folder) GTEST_SKIP() << "no public corpus beside the checkout";
    std::size_t read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        try {
            const auto headings = PresentationContents::headings(entry.path());
            for (std::size_t index = 0; index < headings.size(); ++index) {
                // Pages must run 0, 1, 2 without gaps, whatever slides a deck hides. Titles are
                // never empty, because of the slide number fallback.
                EXPECT_EQ(headings[index].page, static_cast<std::int64_t>(index));
                EXPECT_FALSE(headings[index].title.empty());
            }
            // Counts only the decks read without an ImportFailure. Such a failure is an accepted
            // outcome for a deck, while any other exception fails the test.
            ++read;
        } catch (const ImportFailure&) {}
    }
    // Without a lower bound the test would also pass if every deck were refused or the folder were
    // empty.
    EXPECT_GT(read, 50u);
}

}  // namespace
}  // namespace quillary::document_import::presentation_contents_test
