/*
 * Builds small PPTX packages in memory, reads them through PPTXReader's document and summary entry
 * points, and compares the resulting model, warnings or error with exact expectations. The usual
 * path runs from a PPTXBuilder through readDeck, which serialises the builder and parses the
 * bytes. Tests that need a hand-written presentation part go through deckWithPresentation, which
 * adds the slides first so that their relationship ids exist before the XML naming them is
 * composed. Failures are caught by the fixture's failure helper and compared as whole SlideError
 * values, so the Japanese message texts are part of what is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_document_reader_test {
namespace {

// Every entry starts with a space because the string is pasted straight after an element name, as
// in "<p:presentation" or "<p:sld".
const std::string kNamespaces =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
const std::string kMain = "ppt/presentation.xml";
// At 12700 EMU to the point this is 9144000 / 12700 = 720 by 6858000 / 12700 = 540, which differs
// from the 960 by 540 that the builder's own presentation part yields.
const std::string kSize = "<p:sldSz cx=\"9144000\" cy=\"6858000\"/>";
// Range errors, duplicate ids, reused parts and bad relationships in the slide list are all
// reported with this one error, so the tests below tell the cases apart only by their input.
const SlideError kBadSlideList = SlideError::corruptedPackage("スライドID・参照が不正または重複しています");

// `attributes` follows the namespace declarations directly, so a non-empty value must bring its
// own leading space, as " firstSlideNum=..." does.
std::string presentationPart(const std::string& content, const std::string& attributes = "") {
    return "<p:presentation" + kNamespaces + attributes + ">" + content + "</p:presentation>";
}

// The package is built anew on each call, so a test can alter its builder after one read and read
// it again, as MacroDecks does.
ReadResult readDeck(const PPTXBuilder& builder, ReadOptions options = {},
                    PresentationFormat format = PresentationFormat::pptx) {
    return PPTXReader::readDocument(SharedBytes(builder.build()), options, format);
}

// A deck of `slides` slides whose presentation part is `content` inside p:presentation; `ids` are
// filled with a relationship id per slide, in order.
PPTXBuilder deckWithPresentation(int slides, const std::function<std::string(const std::vector<std::string>&)>& content,
                                 const std::string& attributes = "") {
    // `content` runs only after the loop, because the ids it receives come from the
    // addRelationship calls made there.
    PPTXBuilder builder;
    std::vector<std::string> ids;
    // Counting starts at 1 to match the part names used as targets, slides/slide1.xml and onwards.
    for (int slide = 1; slide <= slides; ++slide) {
        builder.addSlide(textShape(2, "Slide " + std::to_string(slide)));
        // The target is relative to the folder of kMain, so "slides/slide1.xml" means
        // ppt/slides/slide1.xml.
        ids.push_back(builder.addRelationship(kMain, "slide", "slides/slide" + std::to_string(slide) + ".xml"));
    }
    // The written part takes the place of the presentation XML, so the slide list and size are
    // exactly what `content` returns, including nothing at all when a test leaves them out.
    builder.setPart(kMain, presentationPart(content(ids), attributes));
    return builder;
}

// Both values go into the attributes unescaped and unchecked, which lets the tests write ids such
// as "", "-1" or " 256" just as they stand.
std::string slideID(const std::string& id, const std::string& relationship) {
    return "<p:sldId id=\"" + id + "\" r:id=\"" + relationship + "\"/>";
}

TEST(PPTXDocumentReader, AWholeDeck) {
    // The expectations in the body are shared by both passes: a strict package must give the same
    // model and the same warnings as a transitional one.
    for (Conformance conformance : {Conformance::transitional, Conformance::strict}) {
        PPTXBuilder builder(conformance);
        // The empty dc:subject and the absent description are deliberate inputs: the first must
        // read as an empty string, the second as no value.
        builder.coreProperties(
            "<dc:title>Plan</dc:title><dc:creator>Aiko</dc:creator><dc:subject/><cp:keywords>a, b</cp:keywords>");
        builder.addSlide(textShape(2, "One"));
        const int second = builder.addSlide(textShape(2, "Two"));
        builder.addNotes(second, "Say two");
        const ReadResult result = readDeck(builder);
        const Presentation& presentation = result.presentation;
        EXPECT_EQ(presentation.size, (Size{960, 540}));
        ASSERT_EQ(presentation.slides.size(), 2u);
        // Slide ids come from the slide list and begin at 256, so the two slides are "256" and
        // "257"; the path maps below use these same strings as keys.
        EXPECT_EQ(presentation.slides[0].id, "256");
        EXPECT_EQ(presentation.slides[1].plainText(), "Two");
        EXPECT_EQ(presentation.slides[1].notes->plainText(), "Say two");
        EXPECT_EQ(presentation.metadata.title, "Plan");
        EXPECT_EQ(presentation.metadata.creator, "Aiko");
        EXPECT_EQ(presentation.metadata.subject, "");
        EXPECT_FALSE(presentation.metadata.description.has_value());
        EXPECT_EQ(presentation.metadata.keywords, "a, b");
        // The presentation's own theme is the reader's default, while the theme found in the
        // package is listed separately in sourceThemes.
        EXPECT_EQ(presentation.theme, PPTXReader::defaultTheme());
        ASSERT_EQ(presentation.sourceThemes.size(), 1u);
        EXPECT_EQ(presentation.sourceThemes[0].path, PPTXBuilder::themePath());
        EXPECT_FALSE(presentation.firstSlideNumber.has_value());
        ASSERT_TRUE(presentation.defaultTextStyle.has_value());
        EXPECT_EQ(presentation.sourceFormat, PresentationFormat::pptx);
        EXPECT_FALSE(presentation.packageParts.empty());

        // The assertion guards the dereference on the next line, which would otherwise act on an
        // empty pointer.
        ASSERT_TRUE(presentation.storage);
        const Preservation& storage = *presentation.storage;
        EXPECT_EQ(storage.mainPart, kMain);
        // Straight after a read the stored originals equal the live model; a change to how slides
        // are read has to reach both.
        EXPECT_EQ(storage.originalSlides, presentation.slides);
        EXPECT_EQ(storage.originalTheme, PPTXReader::defaultTheme());
        EXPECT_EQ(storage.slidePaths,
                  (std::map<std::string, std::string>{{"256", builder.slidePath(1)}, {"257", builder.slidePath(2)}}));
        // Slides without notes have no entry, so the first slide's id "256" is absent here.
        EXPECT_EQ(storage.notesPaths, (std::map<std::string, std::string>{{"257", builder.notesPath(2)}}));
        EXPECT_FALSE(storage.notesOmitted);
        EXPECT_EQ(storage.limits, PackageLimits::standard());
        // Master and layouts are read on demand, the notes master never: only the theme's system colours warn.
        EXPECT_EQ(result.warnings(),
                  std::vector<SlideWarning>{
                      warning(SlideWarning::Code::uninterpretedFormatting, PPTXBuilder::themePath(), "sysClr",
                              "この基本色の実効値計算は未対応です", "PNT-001", std::nullopt, std::nullopt, 2)});
    }
}

TEST(PPTXDocumentReader, SlideLists) {
    // A missing list and an empty list both mean a deck without slides, even though the package
    // still holds a slide part that nothing in the list refers to.
    EXPECT_TRUE(readDeck(deckWithPresentation(1, [](auto&) { return kSize; })).presentation.slides.empty());
    EXPECT_TRUE(
        readDeck(deckWithPresentation(1, [](auto&) { return "<p:sldIdLst/>" + kSize; })).presentation.slides.empty());

    // The accepted range is 256 to 2147483647 inclusive, and a leading plus sign is allowed.
    for (const std::string id : {"256", "2147483647", "+300"}) {
        const auto result = readDeck(deckWithPresentation(
            1, [&](auto& ids) { return "<p:sldIdLst>" + slideID(id, ids[0]) + "</p:sldIdLst>" + kSize; }));
        ASSERT_EQ(result.presentation.slides.size(), 1u);
        EXPECT_EQ(result.presentation.slides[0].id, id);  // as written
    }
    // These sit just outside the range or fail to parse: 255 is one below the minimum, 2147483648
    // one above the maximum, 4294967295 and 4294967296 straddle the 32-bit unsigned limit, and the
    // rest are negative, empty, not a number or led by a space.
    for (const std::string id : {"255", "2147483648", "4294967295", "4294967296", "-1", "", "x", " 256"}) {
        // The deck is composed outside the failure lambda, leaving the build and the read as the
        // only steps the lambda covers.
        const auto builder = deckWithPresentation(
            1, [&](auto& ids) { return "<p:sldIdLst>" + slideID(id, ids[0]) + "</p:sldIdLst>" + kSize; });
        EXPECT_EQ(failure([&] { readDeck(builder); }), kBadSlideList) << id;
    }
    // Written text is the identity: "0256" and "256" are two slides.
    {
        const auto result = readDeck(deckWithPresentation(2, [](auto& ids) {
            return "<p:sldIdLst>" + slideID("0256", ids[0]) + slideID("256", ids[1]) + "</p:sldIdLst>" + kSize;
        }));
        ASSERT_EQ(result.presentation.slides.size(), 2u);
        EXPECT_EQ(result.presentation.slides[0].id, "0256");
    }
    const std::vector<std::function<std::string(const std::vector<std::string>&)>> broken{
        // the same id twice, two ids on one part, a missing or unknown relationship, one of another type
        [](auto& ids) { return slideID("256", ids[0]) + slideID("256", ids[1]); },
        [](auto& ids) { return slideID("256", ids[0]) + slideID("257", ids[0]); },
        [](auto&) { return std::string("<p:sldId id=\"256\"/>"); },
        [](auto&) { return slideID("256", "rId99"); },
        [](auto&) { return slideID("256", "rId1"); },  // the builder's rId1 of the presentation is its master
    };
    for (const auto& list : broken) {
        // Two slides are made for each entry so that ids[0] and ids[1] both exist, even though the
        // last three lists do not use them.
        const auto builder =
            deckWithPresentation(2, [&](auto& ids) { return "<p:sldIdLst>" + list(ids) + "</p:sldIdLst>" + kSize; });
        EXPECT_EQ(failure([&] { readDeck(builder); }), kBadSlideList);
    }
    {
        PPTXBuilder builder;
        builder.addSlide();
        // The relationship has the right type but an external target, so it passes a check on type
        // alone and must be refused because it names no part in the package.
        const std::string web = builder.addRelationship(kMain, "slide", "https://example.com/slide.xml", true);
        builder.setPart(kMain, presentationPart("<p:sldIdLst>" + slideID("256", web) + "</p:sldIdLst>" + kSize));
        EXPECT_EQ(failure([&] { readDeck(builder); }), kBadSlideList);
    }
}

TEST(PPTXDocumentReader, SlideSizes) {
    // An unusable slide size and a wrong root element share this error.
    const SlideError bad = SlideError::corruptedPackage("不正なpresentationまたはスライド寸法");
    // The inputs cover zero, a negative number, the spellings of infinity and not-a-number that
    // some number parsers accept, a missing cy, plain text, and finally an empty string, which
    // leaves out p:sldSz altogether.
    for (const std::string& size :
         {std::string("<p:sldSz cx=\"0\" cy=\"6858000\"/>"), std::string("<p:sldSz cx=\"-9144000\" cy=\"6858000\"/>"),
          std::string("<p:sldSz cx=\"inf\" cy=\"6858000\"/>"), std::string("<p:sldSz cx=\"nan\" cy=\"6858000\"/>"),
          std::string("<p:sldSz cx=\"9144000\"/>"), std::string("<p:sldSz cx=\"x\" cy=\"1\"/>"), std::string()}) {
        const auto builder = deckWithPresentation(1, [&](auto&) { return size; });
        EXPECT_EQ(failure([&] { readDeck(builder); }), bad) << size;
    }
    const auto result = readDeck(
        deckWithPresentation(1, [](auto&) { return std::string("<p:sldSz cx=\"9144000\" cy=\"6858000\"/>"); }));
    EXPECT_EQ(result.presentation.size, (Size{720, 540}));

    PPTXBuilder wrongRoot;
    wrongRoot.addSlide();
    // The size inside is valid and only the root name is wrong, so the error can come from nothing
    // but the check on the root element.
    wrongRoot.setPart(kMain, "<p:sld" + kNamespaces + ">" + kSize + "</p:sld>");
    EXPECT_EQ(failure([&] { readDeck(wrongRoot); }), bad);
}

TEST(PPTXDocumentReader, CoreProperties) {
    {
        PPTXBuilder builder;
        builder.addSlide();
        builder.removePart("docProps/core.xml");
        // The package relationship stays; its part is gone. A deck without the relationship:
        builder.setPart("_rels/.rels",
                        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                        "relationships/officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>");
        // A package that declares no core properties reads as default metadata and is not an
        // error.
        EXPECT_EQ(readDeck(builder).presentation.metadata, Metadata{});
    }
    PPTXBuilder builder;
    builder.addSlide();
    // The local name "properties" is right but its namespace is not, which shows that the root is
    // matched by both and that a mismatch fails the whole read.
    builder.setPart("docProps/core.xml", "<cp:properties xmlns:cp=\"urn:other\"/>");
    EXPECT_EQ(failure([&] { readDeck(builder); }), SlideError::corruptedPackage("不正なcore metadata"));
}

TEST(PPTXDocumentReader, FirstSlideNumbers) {
    // Zero and negative numbers are legal here, unlike slide ids, which start at 256.
    for (const auto& [text, number] :
         std::vector<std::pair<std::string, std::int64_t>>{{"0", 0}, {"-3", -3}, {"12", 12}}) {
        const auto result = readDeck(deckWithPresentation(
            1, [](auto&) { return kSize; }, " firstSlideNum=\"" + text + "\""));
        EXPECT_EQ(result.presentation.firstSlideNumber, number);
        // The number is kept twice, in the model and among the stored originals, and both must
        // agree after a read.
        EXPECT_EQ(result.presentation.storage->originalFirstSlideNumber, number);
    }
    // An attribute that is present but not a whole number fails the read, and so does an empty
    // one; only leaving the attribute out gives no value.
    for (const std::string text : {"1.5", "", " 1", "x"}) {
        const auto builder = deckWithPresentation(
            1, [](auto&) { return kSize; }, " firstSlideNum=\"" + text + "\"");
        EXPECT_EQ(failure([&] { readDeck(builder); }), SlideError::corruptedPackage("最初のスライド番号が不正です"))
            << text;
    }
}

TEST(PPTXDocumentReader, WarningsOfTheRootAndOfKeptParts) {
    PPTXBuilder builder;
    builder.addSlide();
    const int slide = builder.addSlide();
    builder.addChart(slide);
    // The two extLst elements are separated by another element on purpose: they must still be
    // merged into a single warning with a count of 2.
    builder.presentationExtras("<p:extLst/><p:handoutMasterIdLst/><p:extLst/><x:custom xmlns:x=\"urn:x\"/>");
    builder.setPart("_xmlsignatures/sig1.xml", "<x:signature xmlns:x=\"urn:x\"/>",
                    std::string("application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml"));
    builder.setPart("ppt/embeddings/oleObject1.bin", Bytes{1},
                    std::string("application/vnd.openxmlformats-officedocument.oleObject"));
    builder.setPart("ppt/media/sound.m4a", Bytes{0}, std::string("audio/mp4"));
    const auto result = readDeck(builder);
    // Each warning is flattened to a Finding whose element text is "part element", so that one
    // comparison covers the path as well as the element name.
    std::vector<Finding> found;
    for (const SlideWarning& warning : result.warnings()) {
        // Warnings on the presentation part are checked here for code and message, so an
        // unexpected kind fails even though the lookups below test membership alone.
        if (warning.part == kMain) {
            EXPECT_EQ(warning.code, SlideWarning::Code::unsupportedContent);
            EXPECT_EQ(warning.message, "未対応の要素を原本に保持します");
        }
        found.push_back({warning.code, warning.part + " " + warning.element, warning.message,
                         warning.feature ? std::optional<std::string>(warning.feature->rawValue) : std::nullopt,
                         warning.count});
    }
    // Looking for membership rather than comparing the full list leaves room for unrelated
    // warnings, such as the theme's, and for any order.
    auto has = [&](const Finding& finding) { return std::find(found.begin(), found.end(), finding) != found.end(); };
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedContent, kMain + " extLst", "未対応の要素を原本に保持します",
                     std::nullopt, 2}));
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedContent, kMain + " handoutMasterIdLst",
                     "未対応の要素を原本に保持します", std::nullopt, 1}));
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedContent, kMain + " custom", "未対応の要素を原本に保持します",
                     std::nullopt, 1}));
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedPart, "_xmlsignatures/sig1.xml signature",
                     "署名は検証しません。編集保存は拒否します", "SEC-006", 1}));
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedPart, "ppt/charts/chart1.xml part", "未解釈パーツを保持します",
                     std::nullopt, 1}));
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedPart, "ppt/embeddings/oleObject1.bin part",
                     "未解釈パーツを保持します", std::nullopt, 1}));
    EXPECT_TRUE(has({SlideWarning::Code::unsupportedPart, "ppt/media/sound.m4a part", "未解釈パーツを保持します",
                     std::nullopt, 1}));
    // The notes size is a known child of the presentation, so it must not show up among the
    // unsupported elements.
    for (const Finding& finding : found) EXPECT_EQ(finding.element.find("notesSz"), std::string::npos);
    EXPECT_EQ(result.presentation.readWarnings, result.warnings());
}

TEST(PPTXDocumentReader, MacroDecks) {
    PPTXBuilder builder;
    builder.macroEnabled();
    builder.addSlide(textShape(2, "Macro"));
    builder.setPart("ppt/vbaProject.bin", Bytes{1, 2, 3}, std::string("application/vnd.ms-office.vbaProject"));
    const auto result = readDeck(builder, {}, PresentationFormat::pptm);
    EXPECT_EQ(result.presentation.sourceFormat, PresentationFormat::pptm);
    // The count is asserted before element 0 is used, and the macro warning is expected ahead of
    // the theme's.
    ASSERT_EQ(result.warnings().size(), 2u);  // and the theme's system colours
    EXPECT_EQ(result.warnings()[0], warning(SlideWarning::Code::macrosPreserved, "ppt/vbaProject.bin", "VBA",
                                            "マクロを原本のまま保持します。実行しません", "SEC-005"));

    // Read as pptx, it fails before its presentation part is parsed.
    builder.setPart(kMain, "<p:presentation");
    EXPECT_EQ(failure([&] { readDeck(builder); }), SlideError::unknownFormat());
    // The same broken XML read as pptm passes the format check and reaches the parser, so the
    // error kind changes from unknown format to invalid XML.
    EXPECT_EQ(failure([&] { readDeck(builder, {}, PresentationFormat::pptm); }).kind(), SlideError::Kind::invalidXML);
    // The mismatch is refused in the other direction too: a deck without macros cannot be read as
    // pptm.
    PPTXBuilder plain;
    plain.addSlide();
    EXPECT_EQ(failure([&] { readDeck(plain, {}, PresentationFormat::pptm); }), SlideError::unknownFormat());
}

TEST(PPTXDocumentReader, NotesLeftOutKeepTheirPaths) {
    PPTXBuilder builder;
    builder.addSlide();
    const int second = builder.addSlide();
    builder.addNotes(1, "first");
    builder.addNotes(second, "second");
    ReadOptions options;
    options.includeNotes = false;
    const auto result = readDeck(builder, options);
    EXPECT_FALSE(result.presentation.slides[0].notes.has_value());
    // Both paths are recorded although neither slide carries notes in the model, and notesOmitted
    // marks that the gap came from the option.
    EXPECT_EQ(result.presentation.storage->notesPaths.size(), 2u);
    EXPECT_TRUE(result.presentation.storage->notesOmitted);
    // Counts are summed so that the check holds whether the reader gives one warning with count 2
    // or two with count 1.
    std::int64_t omitted = 0;
    for (const SlideWarning& warning : result.warnings())
        if (warning.code == SlideWarning::Code::notesOmitted) omitted += warning.count;
    EXPECT_EQ(omitted, 2);
}

// Two slides with a 2 × 3 table each.
PPTXBuilder twoTables() {
    const std::string row =
        "<a:tr h=\"370840\"><a:tc><a:txBody><a:bodyPr/><a:p/></a:txBody></a:tc><a:tc><a:txBody>"
        "<a:bodyPr/><a:p/></a:txBody></a:tc><a:tc><a:txBody><a:bodyPr/><a:p/></a:txBody></a:tc>"
        "</a:tr>";
    // Three grid columns and two copies of the row give 6 cells a table, so 12 for the deck.
    const std::string table =
        "<a:tbl><a:tblGrid><a:gridCol w=\"1\"/><a:gridCol w=\"1\"/><a:gridCol w=\"1\"/>"
        "</a:tblGrid>" +
        row + row + "</a:tbl>";
    PPTXBuilder builder;
    builder.addSlide(tableFrame(2, table));
    builder.addSlide(tableFrame(2, table));
    return builder;
}

TEST(PPTXDocumentReader, TheTableBudgetHoldsForTheWholeRead) {
    ReadOptions options;
    // Each table of 6 fits under 10 by itself; only a running total over both slides, 6 + 6 = 12,
    // goes past it.
    options.limits.maxTableCells = 10;
    EXPECT_EQ(failure([&] { readDeck(twoTables(), options); }), SlideError::limitExceeded("PPTX tableセル数"));
    // The limit is inclusive: exactly 12 cells are allowed.
    options.limits.maxTableCells = 12;
    EXPECT_EQ(readDeck(twoTables(), options).presentation.slides.size(), 2u);
}

TEST(PPTXDocumentReader, SummaryAndCancellation) {
    PPTXBuilder builder;
    builder.coreProperties("<dc:title>Short</dc:title>");
    builder.addSlide();
    builder.addSlide();
    builder.presentationExtras("<p:extLst/>");
    // The bytes are built once and shared, so the summary, the part listing and the cancelled read
    // all look at the same package.
    const SharedBytes data(builder.build());
    const PresentationSummary summary =
        PPTXReader::readSummary(data, PackageLimits::standard(), PresentationFormat::pptx);
    EXPECT_EQ(summary.format, PresentationFormat::pptx);
    EXPECT_EQ(summary.slideCount, 2);
    EXPECT_EQ(summary.size, (Size{960, 540}));
    EXPECT_EQ(summary.metadata.title, "Short");
    // The summary's part list must match what the package class reports for the same bytes.
    EXPECT_EQ(summary.parts, OPCPackage(data).packageParts());
    // The summary applies the same format check as a full read and fails with the same error.
    EXPECT_EQ(failure([&] { PPTXReader::readSummary(data, PackageLimits::standard(), PresentationFormat::pptm); }),
              SlideError::unknownFormat());

    // This block stays last because the scope is in force until the test ends, and any read after
    // it would be cancelled as well. The source is cancelled before the read starts, so no timing
    // is involved.
    CancellationSource source;
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(PPTXReader::readDocument(data, {}, PresentationFormat::pptx), Cancelled);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_document_reader_test
