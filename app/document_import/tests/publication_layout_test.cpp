// Publication layouts measured chapter by chapter through the shared renderer (on a fake page),
// stored per typography and read back; plain-text chapters brought up to date first; and the
// contents of books held as PDF read from their outlines.

#include <cerrno>
#include <system_error>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/previews/preview_identity.h"
#include "app/document_import/tests/publication_worker_fixture.h"
#include "base/files.h"
#include "core/catalog/reading/text_book.h"
#include "platform/pdf/tests/outline_pdf.h"

namespace quillary::document_import::testing {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using catalog::FixedPageLayout;
using catalog::PublicationPage;
using catalog::TextBook;

// Each test makes a book with bookWith, queues what the fake pages will answer in pages_.answers,
// asks the worker for the layout and then checks three things against each other: the returned
// layout, the pages that were made and the file that was stored. A count in pages_.made that does
// not grow is the proof that a stored layout answered.
class PublicationLayoutTest : public PublicationWorkerTest {
protected:
    // Runs the worker's task to its end and lets its exception through, which the failure tests
    // below rely on.
    PublicationLayout layoutOf(const Book& book, bool background = true) {
        return run(worker_.publicationLayout(book, background));
    }
};

TEST_F(PublicationLayoutTest, ChaptersAddUpToBookWidePagesAndContents) {
    // Only the second chapter has a fixed box, so the test can see it copied to both of that
    // chapter's pages and to none of the first's.
    const FixedPageLayout box{600, 800, catalog::PagePlacement::right};
    const Book book = bookWith(BookFormat::epub, {{"text/one.xhtml", "One", std::nullopt}, {"text/two.xhtml", "Two", box}});
    // Each number in "starts" makes one page, so the chapters give 3 and 2 pages. The heading
    // pages are counted from the beginning of their own chapter.
    pages_.answers = {measurement(R"({"starts":[0,812,1650],"headings":[]})"),
                      measurement(R"({"starts":[0,400],"headings":[
                          {"title":"Opening","level":1,"page":0,"anchor":"top"},
                          {"title":"Later","level":2,"page":1,"anchor":"quillary-heading-1"}]})")};
    const PublicationLayout layout = layoutOf(book);

    // The page number starts again at 0 in each chapter, and the text offsets are taken from
    // "starts" as they are, without adding the length of the chapter before.
    const std::vector<PublicationPage> pages = {{"text/one.xhtml", 0, 0, std::nullopt},
                                                {"text/one.xhtml", 1, 812, std::nullopt},
                                                {"text/one.xhtml", 2, 1650, std::nullopt},
                                                {"text/two.xhtml", 0, 0, box},
                                                {"text/two.xhtml", 1, 400, box}};
    EXPECT_EQ(layout.pages, pages);
    // Contents count pages through the whole book: the first chapter fills pages 0 to 2, so
    // heading pages 0 and 1 of the second become 3 and 4. The entry made from a chapter title gets
    // level 1 and an empty anchor.
    const std::vector<ContentsEntry> contents = {{"One", 1, 0, ""},  // an EPUB chapter without headings
                                                 {"Opening", 1, 3, "top"},
                                                 {"Later", 2, 4, "quillary-heading-1"}};
    EXPECT_EQ(layout.contents, contents);
    // One page is made for each chapter, in the order of the index.
    ASSERT_EQ(pages_.made.size(), 2u);
    EXPECT_EQ(pages_.made[0]->path, "text/one.xhtml");
    // The box has to reach the renderer as well as the result, because the chapter is measured
    // inside it.
    EXPECT_EQ(pages_.made[1]->setup.fixedLayout, box);
    EXPECT_EQ(pages_.made[1]->setup.folder, worker_.bookFolder(book.id));

    // Stored under page -1 of the typography, compact with the keys in their order, and read
    // back without measuring.
    const fs::path file = worker_.previewFolder(book.id) / (PreviewIdentity::fileKey(-1, book.typography) + ".json");
    // Page previews lie in the same folder under fileKey with their own page number, so the -1 and
    // the .json ending keep the layout apart from them.
    EXPECT_EQ(worker_.layoutFile(book), file);
    const std::string stored(asText(files::readFile(file)));
    // The 52 characters end inside the textOffset key, which is enough to pin the missing spaces
    // and the order path, offset, textOffset.
    EXPECT_EQ(stored.substr(0, 52), R"({"pages":[{"path":"text/one.xhtml","offset":0,"textO)");
    // The file holds the book-wide page 4 and not the chapter's page 1, so nothing has to be added
    // up again when it is read.
    EXPECT_NE(stored.find(R"({"title":"Later","level":2,"page":4,"anchor":"quillary-heading-1"})"), std::string::npos);
    EXPECT_EQ(layoutOf(book, false), layout);
    EXPECT_EQ(pages_.made.size(), 2u);

    // Another typography is another file, measured anew.
    Book larger = book;
    // The copy keeps its id and so its folder; only the typography, and with it the file name,
    // differs.
    larger.typography.fontSize = 24;
    // Appended to the answers already used. A test that replaces the whole vector later in its run
    // also sets nextAnswer back to 0.
    pages_.answers.push_back(measurement(R"({"starts":[0],"headings":[]})"));
    pages_.answers.push_back(measurement(R"({"starts":[0],"headings":[]})"));
    // One start in each of the two chapters gives two pages.
    EXPECT_EQ(layoutOf(larger).pages.size(), 2u);
    EXPECT_EQ(pages_.made.size(), 4u);
    EXPECT_TRUE(fs::exists(file));
}

// The same measurement without headings is given to three formats, so a difference in the contents
// can only come from the format.
TEST_F(PublicationLayoutTest, OnlyEPUBChaptersWithoutHeadingsGetAnEntry) {
    for (BookFormat format : {BookFormat::epub, BookFormat::html, BookFormat::markdown}) {
        SCOPED_TRACE(std::string(catalog::rawValue(format)));
        const Book book = bookWith(format, {{"index.html", "The Page", std::nullopt}});
        pages_.answers.push_back(measurement(R"({"starts":[0,500],"headings":[]})"));
        const PublicationLayout layout = layoutOf(book);
        EXPECT_EQ(layout.pages.size(), 2u);
        // An EPUB chapter falls back on its title from the index, while the other formats keep
        // empty contents. The extra parentheses around the vector are needed because the macro
        // would otherwise split its arguments at the commas inside the braces.
        if (format == BookFormat::epub)
            EXPECT_EQ(layout.contents, (std::vector<ContentsEntry>{{"The Page", 1, 0, ""}}));
        else
            EXPECT_TRUE(layout.contents.empty());
    }
}

TEST_F(PublicationLayoutTest, ADamagedStoredLayoutIsMeasuredAgainAndAnEmptyPublicationStoresAnEmptyLayout) {
    const Book book = bookWith(BookFormat::html, {{"index.html", "Page", std::nullopt}});
    // Three ways to be damaged: valid JSON whose page lacks its offsets, valid JSON without
    // "contents", and text that is no JSON at all. Each must lead to a new measurement and not to
    // an error.
    for (const std::string& damaged : {std::string(R"({"pages":[{"path":"index.html"}],"contents":[]})"),
                                      std::string(R"({"pages":[]})"), std::string("not json")}) {
        writeBytes(worker_.layoutFile(book), toBytes(damaged));
        pages_.answers.push_back(measurement(R"({"starts":[0,300,600],"headings":[]})"));
        EXPECT_EQ(layoutOf(book).pages.size(), 3u) << damaged;
        // Reads the file itself, since a correct answer alone would not show that the damaged text
        // was replaced; left in place, it would cause a measurement at each request.
        EXPECT_EQ(json::decode<PublicationLayout>(json::parse(asText(files::readFile(worker_.layoutFile(book))))).pages.size(),
                  3u);
    }
    EXPECT_EQ(pages_.made.size(), 3u);

    // Without chapters there is nothing to measure, yet a file is written. Both keys must be in it
    // even when empty, because a file without "contents" counts as damaged, as the loop above
    // shows.
    const Book empty = bookWith(BookFormat::epub, {});
    EXPECT_EQ(layoutOf(empty), PublicationLayout());
    EXPECT_EQ(asText(files::readFile(worker_.layoutFile(empty))), R"({"pages":[],"contents":[]})");
}

TEST_F(PublicationLayoutTest, FailuresPassOnAndWriteNothing) {
    // A book being deleted: "no such file" before any work.
    const Book retired = bookWith(BookFormat::epub, {{"a.xhtml", "A", std::nullopt}});
    // The book is retired before the request begins; changeWhileWorking further down makes the
    // same change while a request is under way, and the two end in different errors.
    onWorker([&](LibraryFileWorker::State& state) { state.retire(retired.id); });
    // Caught by hand instead of with EXPECT_THROW because the error's code is checked too;
    // ADD_FAILURE reports the case in which nothing is thrown.
    try {
        layoutOf(retired);
        ADD_FAILURE() << "measured a retired book";
    } catch (const std::system_error& error) {
        // Two error codes are equal only when both number and category agree, so ENOENT in another
        // category would fail here.
        EXPECT_EQ(error.code(), std::error_code(ENOENT, std::generic_category()));
    }
    EXPECT_TRUE(pages_.made.empty());

    // A deletion that starts while the chapters are measured gets Cancelled and nothing written.
    const Book deleted = bookWith(BookFormat::epub, {{"a.xhtml", "A", std::nullopt}, {"b.xhtml", "B", std::nullopt}});
    pages_.answers = {measurement(R"({"starts":[0],"headings":[]})"), measurement(R"({"starts":[0],"headings":[]})")};
    pages_.nextAnswer = 0;
    // Registered before the request, so that the retirement falls between its start and its end.
    changeWhileWorking([&](LibraryFileWorker::State& state) { state.retire(deleted.id); });
    EXPECT_THROW(layoutOf(deleted), Cancelled);
    // Both chapters were still measured: the retirement does not cut the measuring short but stops
    // the result before it is stored.
    EXPECT_EQ(pages_.made.size(), 2u);
    EXPECT_FALSE(fs::exists(worker_.layoutFile(deleted)));

    // A chapter whose page gives no usable measurement fails the request.
    const Book unusable = bookWith(BookFormat::epub, {{"a.xhtml", "A", std::nullopt}});
    // An empty "starts" would mean a chapter without pages, so it is refused as invalidText
    // instead of being stored as a gap in the book.
    pages_.answers = {measurement(R"({"starts":[],"headings":[]})")};
    pages_.nextAnswer = 0;
    try {
        layoutOf(unusable);
        ADD_FAILURE() << "an empty measurement was taken";
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidText);
    }
    EXPECT_FALSE(fs::exists(worker_.layoutFile(unusable)));

    // A missing index passes its error on.
    Book unindexed = unusable;
    // Nothing was ever written under the new id, so the index is missing while the rest of the
    // book is unchanged.
    unindexed.id = UUID::random();
    EXPECT_THROW(layoutOf(unindexed), std::system_error);

    // Without a renderer nothing can be measured.
    PublicationPreview::setShared(nullptr);
    const Book unrendered = bookWith(BookFormat::epub, {{"a.xhtml", "A", std::nullopt}});
    EXPECT_THROW(layoutOf(unrendered), ImportFailure);
}

// The chapter files of a plain-text book are made from its stored text. A request first compares
// them with what the text gives now, rewrites those that differ and measures after a rewrite even
// when a layout is stored. The helpers plant text, chapter files and layout separately, so a test
// can tell which of them was used.
class PlainTextLayoutTest : public PublicationLayoutTest {
protected:
    // A plain-text book of `chapters` chapter files holding `stale` and a stored layout of one page.
    Book textBook(const std::string& text, std::size_t chapters, const std::string& stale = "<p>old</p>") {
        std::vector<WebPublication::Chapter> index;
        for (std::size_t number = 0; number < chapters; ++number)
            index.push_back({"chapter-" + std::to_string(number) + ".html", "Part", std::nullopt});
        // Comes before the files because the book's id decides the folder they go to.
        Book book = bookWith(BookFormat::text, index);
        for (const auto& chapter : index) writeBytes(worker_.bookFolder(book.id) / chapter.path, toBytes(stale));
        writeBytes(worker_.storedFile(book), toBytes(text));
        // No chapter is called "stored", so a result with this path proves that the planted layout
        // answered and nothing was measured.
        writeBytes(worker_.layoutFile(book), toBytes(R"({"pages":[{"path":"stored","offset":0,"textOffset":0}],"contents":[]})"));
        return book;
    }
    std::string chapterText(const Book& book, std::size_t number) {
        return std::string(
            asText(files::readFile(worker_.bookFolder(book.id) / ("chapter-" + std::to_string(number) + ".html"))));
    }
    // Gives each chapter a single page, so the number of pages equals the number of chapters.
    void answerEach(std::size_t chapters) {
        for (std::size_t number = 0; number < chapters; ++number)
            pages_.answers.push_back(measurement(R"({"starts":[0],"headings":[]})"));
    }
};

TEST_F(PlainTextLayoutTest, OneChapterIsComparedWithTheWholeTextAndARewriteForcesAMeasurement) {
    std::string text;
    // The text comes to 8,290 characters, far beyond the 1800 of one piece, so finding all of it
    // in one chapter shows that a book with a single chapter is not cut.
    for (int line = 0; line < 200; ++line) text += "Line " + std::to_string(line) + " of a text longer than one piece.\n";
    ASSERT_GT(text.size(), 1800u);
    const Book book = textBook(text, 1);
    answerEach(1);
    const PublicationLayout layout = layoutOf(book);
    EXPECT_EQ(chapterText(book, 0), TextBook::html(text));
    // The planted page "stored" is gone: once the chapter file is rewritten, the old layout no
    // longer describes it and has to be measured again.
    EXPECT_EQ(layout.pages, (std::vector<PublicationPage>{{"chapter-0.html", 0, 0, std::nullopt}}));
    EXPECT_EQ(pages_.made.size(), 1u);

    // Up to date now: the stored layout answers.
    EXPECT_EQ(layoutOf(book), layout);
    EXPECT_EQ(pages_.made.size(), 1u);
}

TEST_F(PlainTextLayoutTest, SeveralChaptersAreCutInto1800CharacterPiecesAndAMismatchTouchesNothing) {
    std::string text;
    for (int line = 0; line < 300; ++line) text += "Sentence number " + std::to_string(line) + " in a long text.\n";
    // Cut with the same function and limit the worker must use, so chapter n has to equal the HTML
    // of piece n.
    const std::vector<std::string> pieces = TextBook::splitIntoChunks(text, 1800);
    ASSERT_GE(pieces.size(), 3u);

    const Book book = textBook(text, pieces.size());
    answerEach(pieces.size());
    EXPECT_EQ(layoutOf(book).pages.size(), pieces.size());
    for (std::size_t number = 0; number < pieces.size(); ++number)
        EXPECT_EQ(chapterText(book, number), TextBook::html(pieces[number]));

    // Files already equal are left as they are (their inode stays) and the stored layout answers.
    const fs::path first = worker_.bookFolder(book.id) / "chapter-0.html";
    const auto before = fs::last_write_time(first);
    EXPECT_EQ(layoutOf(book).pages.size(), pieces.size());
    // A rewrite with equal contents would still move the write time, so an unchanged time shows
    // that the file was left alone.
    EXPECT_EQ(fs::last_write_time(first), before);
    EXPECT_EQ(pages_.made.size(), pieces.size());

    // One chapter more than pieces: nothing is touched, the stored layout answers.
    const Book mismatched = textBook(text, pieces.size() + 1);
    EXPECT_EQ(layoutOf(mismatched).pages, (std::vector<PublicationPage>{{"stored", 0, 0, std::nullopt}}));
    EXPECT_EQ(chapterText(mismatched, 0), "<p>old</p>");
    EXPECT_EQ(pages_.made.size(), pieces.size());

    // A stored text that cannot be read fails the request; one that does not decode skips the step.
    const Book unreadable = textBook(text, 1);
    // Only the stored text goes; the chapter file and the layout remain, yet they must not answer
    // in its place.
    fs::remove(worker_.storedFile(unreadable));
    EXPECT_THROW(layoutOf(unreadable), std::exception);
    const Book undecodable = textBook("", 1);
    // 0xFF cannot occur in UTF-8 and three bytes are no whole number of UTF-16 units, so the file
    // can be read but gives no text. The planted chapter and layout then stay in use.
    writeBytes(worker_.storedFile(undecodable), Bytes{0xFF, 0xFE, 0x00});
    EXPECT_EQ(layoutOf(undecodable).pages.size(), 1u);
    EXPECT_EQ(chapterText(undecodable, 0), "<p>old</p>");
}

// ---- Values ---------------------------------------------------------------------------------------

TEST(ContentsEntryTest, IdentityJSONAndTheMeasurementMessage) {
    const ContentsEntry entry{"Call me Ishmael", 2, 14, "quillary-heading-3"};
    // The identity joins page, anchor and title with hyphens and leaves out the level, so equal
    // titles on different pages stay distinct.
    EXPECT_EQ(entry.identity(), "14-quillary-heading-3-Call me Ishmael");
    EXPECT_EQ(json::writeCompact(json::encode(entry)),
              R"({"title":"Call me Ishmael","level":2,"page":14,"anchor":"quillary-heading-3"})");
    EXPECT_EQ(json::decode<ContentsEntry>(json::encode(entry)), entry);
    // The anchor must be present even where it is empty: decode throws without it, while
    // fromDictionary below accepts an empty one.
    EXPECT_THROW(json::decode<ContentsEntry>(json::parse(R"({"title":"A","level":1,"page":0})")), json::Error);
    EXPECT_EQ(ContentsEntry::fromDictionary(json::parse(R"({"title":"A","level":1,"page":0,"anchor":""})")),
              (ContentsEntry{"A", 1, 0, ""}));
    // A level has to be a whole number. fromDictionary reports a bad entry by returning nothing,
    // so a caller can skip it without catching anything.
    EXPECT_FALSE(ContentsEntry::fromDictionary(json::parse(R"({"title":"A","level":1.5,"page":0,"anchor":""})")));

    const PublicationLayout layout{{{"a.xhtml", 0, 0, std::nullopt}}, {entry}};
    EXPECT_EQ(json::writeCompact(json::encode(layout)).substr(0, 10), R"({"pages":[)");
    EXPECT_EQ(json::decode<PublicationLayout>(json::encode(layout)), layout);

    // The message: "starts" empty or "headings" missing rejects it; a heading whose level is a
    // string is skipped while the others stay.
    EXPECT_FALSE(ChapterMeasurement::fromMessage(json::parse(R"({"starts":[],"headings":[]})")));
    EXPECT_FALSE(ChapterMeasurement::fromMessage(json::parse(R"({"starts":[0]})")));
    EXPECT_FALSE(ChapterMeasurement::fromMessage(json::parse(R"([0])")));
    const auto measured = ChapterMeasurement::fromMessage(json::parse(R"({"starts":[0,9],"headings":[
        {"title":"A","level":"1","page":0,"anchor":"a"},{"title":"B","level":1,"page":1,"anchor":"b"}]})"));
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->starts, (std::vector<std::int64_t>{0, 9}));
    EXPECT_EQ(measured->headings, (std::vector<ContentsEntry>{{"B", 1, 1, "b"}}));
}

// ---- PDF contents ---------------------------------------------------------------------------------

class PDFContentsTest : public PublicationWorkerTest {
protected:
    std::vector<ContentsEntry> contentsOf(const Book& book) { return run(worker_.pdfContents(book)); }
    // Office formats keep the PDF of their pages in a file of its own, so the format decides where
    // the bytes go. That lets one outline be tested through both places.
    Book pdfBook(const std::string& pdf, BookFormat format = BookFormat::pdf) {
        Book book;
        book.id = UUID::random();
        book.format = format;
        writeBytes(catalog::isMicrosoftOffice(format) ? worker_.documentPagesFile(book) : worker_.storedFile(book),
                   toBytes(pdf));
        return book;
    }
};

TEST_F(PDFContentsTest, OutlineLevelsStopAtFive) {
    // Seven nested items give levels 1 to 5 and then 5 twice more: deeper items are kept, only
    // their level is capped.
    const Book book = pdfBook(test_support::outlinePDF(2, test_support::nestedOutline(7)));
    std::vector<std::int64_t> levels;
    for (const ContentsEntry& entry : contentsOf(book)) {
        levels.push_back(entry.level);
        EXPECT_EQ(entry.page, 0);
        EXPECT_EQ(entry.anchor, "");
    }
    EXPECT_EQ(levels, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 5, 5}));
}

TEST_F(PDFContentsTest, EveryKindOfDestinationLeadsToAPageAndUnlabelledItemsKeepTheirChildren) {
    using test_support::OutlinePDFItem;
    using Target = OutlinePDFItem::Target;
    // The last value is the position of the parent item in this list, -1 for the top level:
    // "Named" and "Action" lie under the unlabelled item 1, "Back" under item 5, "Nowhere".
    const std::vector<OutlinePDFItem> items = {
        {"Cover", 0, Target::destination, -1},        {std::nullopt, 1, Target::destination, -1},
        {"Named", 2, Target::namedDestination, 1},    {"Action", 3, Target::goToAction, 1},
        {"Beyond the last page", 9, Target::destination, -1}, {"Nowhere", 0, Target::none, -1},
        {"Back", 1, Target::goToAction, 5},
    };
    // Items without a label, without a target or pointing past the 4 pages are left out, but their
    // children keep the level of their place in the tree, so "Back" stays at level 2 without a
    // listed parent.
    const std::vector<ContentsEntry> expected = {
        {"Cover", 1, 0, ""}, {"Named", 2, 2, ""}, {"Action", 2, 3, ""}, {"Back", 2, 1, ""}};
    EXPECT_EQ(contentsOf(pdfBook(test_support::outlinePDF(4, items))), expected);
    // A Word book's contents come from its rendered pages.
    EXPECT_EQ(contentsOf(pdfBook(test_support::outlinePDF(4, items), BookFormat::docx)), expected);
}

TEST_F(PDFContentsTest, MissingDamagedAndDeepOutlinesAreHandled) {
    Book missing;
    missing.id = UUID::random();
    missing.format = BookFormat::pdf;
    // A missing file and a damaged one both give empty contents and no error.
    EXPECT_TRUE(contentsOf(missing).empty());
    EXPECT_TRUE(contentsOf(pdfBook("%PDF-1.4 and then nothing")).empty());

    // Ten thousand levels check that depth alone neither ends the reading early nor breaks it;
    // code that called itself once per level would need a stack just as deep.
    const std::vector<ContentsEntry> deep = contentsOf(pdfBook(test_support::outlinePDF(1, test_support::nestedOutline(10'000))));
    ASSERT_EQ(deep.size(), 10'000u);
    EXPECT_EQ(deep[3].level, 4);
    EXPECT_EQ(deep.back().level, 5);
    EXPECT_EQ(deep.back().title, "Level 10000");
}

}  // namespace
}  // namespace quillary::document_import::testing
