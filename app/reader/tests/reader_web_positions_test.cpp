// A web book's reports: chapters measured again (one run of pages, and a chapter the spine names
// twice), pages chosen in the web view, links and scroll positions; lookups that find nothing.

#include <gtest/gtest.h>

#include <fstream>

#include "app/document_import/publication/web_publication.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/reader/tests/reader_view_fixture.h"

namespace quillary::reader::testing {
namespace {

using document_import::ChapterMeasurement;
using document_import::ContentsEntry;

struct Chapter {
    std::string path;
    int pages = 1;
};

class ReaderWebPositionsTest : public ReaderViewFixture {
protected:
    // A web book whose spine lists `chapters` in order (a path may come twice), measured into
    // their pages (text offsets 0, 100 …) with `contents`, and opened.
    ReaderView& openWebBook(const std::vector<Chapter>& chapters, std::vector<ContentsEntry> contents) {
        catalog::Book book = library_store::testing::makeBook(3, catalog::BookFormat::epub);
        document_import::WebPublication publication;
        for (const Chapter& chapter : chapters)
            publication.chapters.push_back({chapter.path, chapter.path, std::nullopt});
        publication.layoutMetadataVersion = document_import::WebPublication::currentLayoutMetadataVersion;
        std::filesystem::create_directories(root_ / "Books");
        document_import::writePublicationIndex(document_import::publicationIndexFile(root_, book.id), publication);
        std::ofstream(root_ / "Books" / (book.id.uuidString() + ".epub")) << "stored";
        services_->onPublicationLayout = [chapters, contents](const std::filesystem::path&, const catalog::Book&,
                                                              bool) {
            document_import::PublicationLayout layout;
            for (const Chapter& chapter : chapters)
                for (int page = 0; page < chapter.pages; ++page)
                    layout.pages.push_back({chapter.path, page, page * 100, std::nullopt});
            layout.contents = contents;
            return layout;
        };
        libraryOf({book});
        ReaderView& reader = openReader(book);
        EXPECT_TRUE(reader.state().laidOut);
        EXPECT_EQ(reader.state().contents, contents);
        return reader;
    }

    std::vector<catalog::PublicationPage> pages() const { return stored(reader_->book().id).webPages->get(); }

    // Counts the store's catalog changes from now on.
    void countChanges() {
        changes_ = 0;
        watch_ = store_->observeCatalog([this](const catalog::Catalog&) { ++changes_; });
    }

    int changes_ = 0;
    Subscription watch_;
};

// Chapters a (10 pages, 0–9), m (3, 10–12), z (10, 13–22).
const std::vector<Chapter> threeChapters = {{"a.xhtml", 10}, {"m.xhtml", 3}, {"z.xhtml", 10}};
const std::vector<ContentsEntry> threeContents = {{"A", 1, 0, "a0"},       {"A five", 2, 5, "a5"},
                                                  {"Middle", 2, 10, "m0"}, {"Middle two", 2, 11, "m1"},
                                                  {"Z", 1, 13, "z0"},      {"Z seven", 2, 20, "z7"}};

TEST_F(ReaderWebPositionsTest, AChapterMeasuredAgainReplacesItsPagesAndMovesLaterOnes) {
    struct Case {
        std::vector<std::int64_t> starts;
        std::size_t size;
        std::int64_t laterEntry;  // where the entry at 20 goes
    };
    for (const Case& c : {Case{{0, 40, 80, 120, 160}, 25, 22}, Case{{0, 150}, 22, 19}}) {
        ReaderView& reader = openWebBook(threeChapters, threeContents);
        act([&] { reader.goToPage(18, std::nullopt, true, catalog::PageMove::turn); });
        ChapterMeasurement measurement{c.starts, {{"One", 1, 0, "h1"}, {"Two", 2, 1, "h2"}}};
        act([&] { reader.chapterMeasured("m.xhtml", measurement); });
        const std::vector<catalog::PublicationPage> list = pages();
        ASSERT_EQ(list.size(), c.size);
        for (std::size_t j = 0; j < c.starts.size(); ++j) {
            EXPECT_EQ(list[10 + j].path.view(), "m.xhtml");
            EXPECT_EQ(list[10 + j].offset, static_cast<std::int64_t>(j));
            EXPECT_EQ(list[10 + j].textOffset, c.starts[j]);
        }
        EXPECT_EQ(list[10 + c.starts.size()].path.view(), "z.xhtml");
        EXPECT_EQ(list[10 + c.starts.size()].offset, 0);
        const std::vector<ContentsEntry> expected = {{"A", 1, 0, "a0"},
                                                     {"A five", 2, 5, "a5"},
                                                     {"One", 1, 10, "h1"},
                                                     {"Two", 2, 11, "h2"},
                                                     {"Z", 1, 10 + static_cast<std::int64_t>(c.starts.size()), "z0"},
                                                     {"Z seven", 2, c.laterEntry, "z7"}};
        EXPECT_EQ(reader.state().contents, expected);
        // The store mapped the current page (on z's page 5) onto the new list.
        EXPECT_EQ(reader.state().page, 18 + static_cast<std::int64_t>(c.starts.size()) - 3);
        EXPECT_EQ(list[static_cast<std::size_t>(reader.state().page)].path.view(), "z.xhtml");
        EXPECT_EQ(list[static_cast<std::size_t>(reader.state().page)].offset, 5);
    }
}

TEST_F(ReaderWebPositionsTest, AnEqualMeasurementChangesOnlyTheContentsAndNoHeadingsKeepOneEntry) {
    ReaderView& reader = openWebBook(threeChapters, threeContents);
    countChanges();
    act([&] { reader.chapterMeasured("m.xhtml", ChapterMeasurement{{0, 100, 200}, {}}); });
    EXPECT_EQ(changes_, 0);
    const std::vector<ContentsEntry> expected = {
        {"A", 1, 0, "a0"}, {"A five", 2, 5, "a5"}, {"Middle", 2, 10, ""}, {"Z", 1, 13, "z0"}, {"Z seven", 2, 20, "z7"}};
    EXPECT_EQ(reader.state().contents, expected);
}

TEST_F(ReaderWebPositionsTest, AChapterTheSpineNamesTwiceIsReplacedInEachOfItsRuns) {
    // a (0–1), n (2–3), b (4–5), n again (6–7), c (8).
    ReaderView& reader =
        openWebBook({{"a.xhtml", 2}, {"n.xhtml", 2}, {"b.xhtml", 2}, {"n.xhtml", 2}, {"c.xhtml", 1}},
                    {{"A", 1, 0, ""}, {"N", 1, 2, ""}, {"B", 1, 4, ""}, {"N", 1, 6, ""}, {"C", 1, 8, ""}});
    ASSERT_EQ(pages().size(), 9u);
    act([&] { reader.goToPage(5, std::nullopt, true, catalog::PageMove::turn); });
    act([&] { reader.chapterMeasured("n.xhtml", ChapterMeasurement{{0, 30, 60}, {{"Heading", 1, 0, "h"}}}); });
    const std::vector<catalog::PublicationPage> list = pages();
    std::vector<std::string> paths;
    for (const catalog::PublicationPage& page : list) paths.push_back(page.path.str());
    EXPECT_EQ(paths, (std::vector<std::string>{"a.xhtml", "a.xhtml", "n.xhtml", "n.xhtml", "n.xhtml", "b.xhtml",
                                               "b.xhtml", "n.xhtml", "n.xhtml", "n.xhtml", "c.xhtml"}));
    EXPECT_EQ(list[5].offset, 0);
    EXPECT_EQ(list[6].offset, 1);
    EXPECT_EQ(list[9].textOffset, 60);
    const std::vector<ContentsEntry> expected = {
        {"A", 1, 0, ""}, {"Heading", 1, 2, "h"}, {"B", 1, 5, ""}, {"Heading", 1, 7, "h"}, {"C", 1, 10, ""}};
    EXPECT_EQ(reader.state().contents, expected);
    // The reader stays on b's second page.
    EXPECT_EQ(reader.state().page, 6);
}

TEST_F(ReaderWebPositionsTest, LinksAndPagesGoToTheirChapterAndLookupsThatFindNothingChangeNothing) {
    ReaderView& reader = openWebBook(threeChapters, threeContents);
    act([&] { reader.goToWebPosition("z.xhtml", 2); });
    EXPECT_EQ(reader.state().page, 15);
    EXPECT_FALSE(reader.state().instantRequest);
    // An anchor of the chapter; an anchor of another chapter goes to the link's own chapter.
    act([&] { reader.spreadLinkSelected("m.xhtml", std::string("m1")); });
    EXPECT_EQ(reader.state().page, 11);
    EXPECT_FALSE(reader.state().scrollAnchor);
    act([&] { reader.spreadLinkSelected("m.xhtml", std::string("z7")); });
    EXPECT_EQ(reader.state().page, 10);
    act([&] { reader.spreadLinkSelected("z.xhtml", std::nullopt); });
    EXPECT_EQ(reader.state().page, 13);

    countChanges();
    const std::int64_t id = reader.state().requestID;
    const std::vector<ContentsEntry> contents = reader.state().contents;
    act([&] {
        reader.goToWebPosition("z.xhtml", 40);
        reader.goToWebPosition("none.xhtml", 0);
        reader.spreadLinkSelected("none.xhtml", std::string("m1"));
        reader.linkSelected("none.xhtml", std::nullopt);
        reader.chapterMeasured("none.xhtml", ChapterMeasurement{{0}, {}});
    });
    EXPECT_EQ(reader.state().requestID, id);
    EXPECT_EQ(reader.state().contents, contents);
    EXPECT_EQ(changes_, 0);

    // The scroll view's link keeps its anchor until the view reports a scroll.
    act([&] { reader.linkSelected("z.xhtml", std::string("z7")); });
    EXPECT_EQ(reader.state().page, 20);
    EXPECT_EQ(reader.state().scrollAnchor, std::optional<std::string>("z7"));
    act([&] { reader.scrollPositionChanged("a.xhtml", 250); });
    EXPECT_FALSE(reader.state().scrollAnchor);
    EXPECT_EQ(reader.state().page, 2);
    EXPECT_EQ(stored(reader.book().id).currentPage, 2);
}

TEST_F(ReaderWebPositionsTest, TheSpreadSurfaceHasNoNeighboursPastEitherEndAndReportsIntoTheReader) {
    ReaderView& reader = openWebBook(threeChapters, threeContents);
    const GraphicsSize size{1600, 1000};
    act([&] { reader.setWebSize(size); });
    EXPECT_EQ(reader.readingSurface(), (ReadingSurfaceChoice{ReadingSurfaceRow::webPages, "false"}));
    const auto perform = [](const std::function<void()>& body) { body(); };
    web_reader::WebSpreadSurface first = reader.webPagesSurface(size, perform);
    EXPECT_TRUE(first.spread);
    ASSERT_FALSE(first.pages.empty());
    EXPECT_EQ(first.pages.front().path.view(), "a.xhtml");
    EXPECT_TRUE(first.previousPages.empty());
    EXPECT_FALSE(first.nextPages.empty());
    ASSERT_TRUE(first.bookLayout(first.pages));
    EXPECT_FALSE(first.bookLayout({}));
    EXPECT_FALSE(first.bookLayout({catalog::PublicationPage{"elsewhere.xhtml", 0, 0, std::nullopt}}));
    act([&] { first.pageTurned(true); });
    EXPECT_EQ(reader.state().page, reader.geometry().pagesShown(0).back() + 1);
    EXPECT_FALSE(reader.state().instantRequest);

    act([&] { reader.goToPage(22, std::nullopt, true, catalog::PageMove::turn); });
    web_reader::WebSpreadSurface last = reader.webPagesSurface(size, perform);
    EXPECT_FALSE(last.previousPages.empty());
    EXPECT_TRUE(last.nextPages.empty());
    act([&] { last.curlCommitted(false); });
    EXPECT_TRUE(reader.state().instantRequest);
    EXPECT_LT(reader.state().page, 22);
    // A failure shows "Book Unavailable".
    act([&] { last.failed(); });
    EXPECT_EQ(reader.readingSurface().row, ReadingSurfaceRow::unavailable);
}

TEST_F(ReaderWebPositionsTest, ABookWithoutWebPagesIgnoresEveryReport) {
    const catalog::Book book = pdfBook(1, 4);
    libraryOf({book});
    ReaderView& reader = openReader(book);
    countChanges();
    const std::int64_t id = reader.state().requestID;
    act([&] {
        reader.goToWebPosition("a.xhtml", 0);
        reader.spreadLinkSelected("a.xhtml", std::nullopt);
        reader.linkSelected("a.xhtml", std::string("x"));
        reader.chapterMeasured("a.xhtml", ChapterMeasurement{{0}, {}});
    });
    EXPECT_EQ(reader.state().requestID, id);
    EXPECT_EQ(changes_, 0);
}

}  // namespace
}  // namespace quillary::reader::testing
