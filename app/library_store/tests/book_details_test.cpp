// Book details, slide-text layouts, cover rebuilds, the stored file's name and rendered document
// pages, with the real file worker on the library folder and the recording format engines.

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "app/document_import/document_pages/document_pages.h"
#include "app/library_store/tests/pages_fixture.h"
#include "app/library_store/tests/support/store_internals.h"
#include "base/bytes.h"
#include "base/files.h"
#include "base/testing/zip_builder.h"
#include "core/catalog_db/reader_sync_state.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::library_store::testing {
namespace book_details_test {
namespace {

using catalog::Book;
using catalog::BookFormat;
using catalog::Catalog;
using layout::TextLayoutPolicy;

std::string bookRecord(int n) { return catalog::bookDocumentID(bookUUID(n)); }

class BookDetailsTest : public PagesFixture {
protected:
    fs::path coverFile(int n) { return root_ / "Covers" / (bookUUID(n).uuidString() + ".thumbnail"); }
    fs::path pagesFolder(int n) { return root_ / "Books" / bookUUID(n).uuidString(); }
    const fs::path settingsFile() { return folder_.path() / "config" / "settings.json"; }
    std::string settingsText() { return fs::exists(settingsFile()) ? toString(files::readFile(settingsFile())) : ""; }
    static std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    // A PNG the worker accepts as a cover.
    static Bytes picture() {
        static const Bytes data = [] {
            Pixels pixels;
            pixels.size = {40, 60};
            pixels.data.assign(40 * 60 * 3, 0x80);
            return ImageEncoder::standard().encode(Image::fromPixels(pixels), EncodedImageType::png, 1).value();
        }();
        return data;
    }
};

// ---- Details ------------------------------------------------------------------------------------

TEST_F(BookDetailsTest, DetailsAreMergedOntoTheStoredBookTrimmedAndClamped) {
    Catalog library = pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::pdf}});
    library.shelves.push_back(catalog::Shelf{});
    library.shelves.back().id = bookUUID(901);
    library.shelves.back().title = "A";
    library.shelves.push_back(catalog::Shelf{});
    library.shelves.back().id = bookUUID(902);
    library.shelves.back().title = "B";
    library.tags.push_back(catalog::BookTag{bookUUID(600), "tag", {}});
    library.books[0].shelfIDs = {bookUUID(901)};
    library.normalizeArrangements();
    LibraryStore& store = pagesStore(library);

    // The form opens on a copy; the reader moves on meanwhile.
    Book edited = bookIn(1);
    onMain([&] { store.setCurrentPage(bookUUID(1), 40); });
    edited.title = "  New Title \n";
    edited.titleReading = "\tnyu \n";
    edited.fileName = " file.pdf\n";
    edited.author = "  Ann Author  ";
    edited.review = "\n A fine book.  \n";
    edited.rating = 9;
    edited.tagIDs = {bookUUID(600)};
    edited.shelfIDs = {bookUUID(902)};
    edited.pageCount = 3;  // not the form's to change
    const std::int64_t revision = store.revision().get();
    onMain([&] { store.updateBookDetails(edited); });

    const Book& stored = bookIn(1);
    EXPECT_EQ(stored.title, "New Title");
    EXPECT_EQ(stored.titleReading, "nyu");
    EXPECT_EQ(stored.fileName, "file.pdf");
    EXPECT_EQ(stored.author, "  Ann Author  ");
    EXPECT_EQ(stored.review, "A fine book.");
    EXPECT_EQ(stored.rating, 5);
    EXPECT_EQ(stored.tagIDs, std::set<UUID>{bookUUID(600)});
    EXPECT_EQ(stored.shelfIDs, std::set<UUID>{bookUUID(902)});
    EXPECT_EQ(stored.currentPage, 40);
    EXPECT_EQ(stored.pageCount, 120);
    EXPECT_EQ(store.revision().get(), revision + 1);

    edited.rating = -2;
    onMain([&] { store.updateBookDetails(edited); });
    EXPECT_EQ(bookIn(1).rating, 0);

    // Written through the mutation path, not held.
    main_.runReady();
    EXPECT_FALSE(internals(store).heldCloudChanges);
    const Catalog saved = loadDirectly();
    EXPECT_EQ(saved.books[0].title, "New Title");
    EXPECT_EQ(saved.books[0].currentPage, 40);

    // A book deleted while its form was open is not made again.
    Book gone = bookIn(2);
    onMain([&] { store.modifyCatalog([](Catalog& catalog) { catalog.removeBook(bookUUID(2)); }); });
    const std::int64_t before = store.revision().get();
    gone.title = "Back again";
    onMain([&] { store.updateBookDetails(gone); });
    EXPECT_FALSE(holdsBook(2));
    EXPECT_EQ(store.revision().get(), before);
}

// ---- Text layouts ---------------------------------------------------------------------------------

TEST_F(BookDetailsTest, ATextLayoutIsStoredForSlideDecksOnlyAndPreserveRemovesIt) {
    LibraryStore& store =
        pagesStore(pagesLibrary({{1, BookFormat::pptx}, {2, BookFormat::epub}, {3, BookFormat::docx}}));
    services_->onRenderDocumentPages = [](const fs::path&, BookFormat, TextLayoutPolicy policy) {
        return toBytes(policy == TextLayoutPolicy::fitTextToLayout ? "%PDF shrink" : "%PDF keep");
    };
    services_->onPDFPageCount = [](ByteView) { return std::optional<std::int64_t>(4); };
    services_->onSlideCoverPicture = [](const fs::path&, TextLayoutPolicy) { return std::optional<Bytes>(picture()); };
    EXPECT_EQ(store.textLayout(bookUUID(1)), TextLayoutPolicy::preserveLayout);
    EXPECT_EQ(store.textLayout(bookUUID(77)), TextLayoutPolicy::preserveLayout);
    cachePreview(1);

    run(store.setTextLayout(bookUUID(1), TextLayoutPolicy::fitTextToLayout));
    const std::string id = bookUUID(1).uuidString();
    EXPECT_EQ(defaults_.stringDictionary("presentationTextLayouts"),
              (std::map<std::string, std::string>{{id, "shrink"}}));
    EXPECT_NE(settingsText().find("\"" + id + "\":\"shrink\""), std::string::npos) << settingsText();
    EXPECT_EQ(internals(store).textLayouts.get(),
              (std::map<UUID, TextLayoutPolicy>{{bookUUID(1), TextLayoutPolicy::fitTextToLayout}}));
    EXPECT_EQ(store.textLayout(bookUUID(1)), TextLayoutPolicy::fitTextToLayout);
    // The previews dropped, the pages rendered for the choice, the cover made again.
    EXPECT_FALSE(previewCached(1));
    EXPECT_EQ(toString(files::readFile(pagesFolder(1) / "presentation-v3-shrink.pdf")), "%PDF shrink");
    EXPECT_EQ(bookIn(1).measuredPageCount, 4);
    // Drawn once for the new pages and once for the choice.
    EXPECT_EQ(store.coverGeneration().get(), 2);

    // The same choice again does nothing.
    run(store.setTextLayout(bookUUID(1), TextLayoutPolicy::fitTextToLayout));
    EXPECT_EQ(store.coverGeneration().get(), 2);

    run(store.setTextLayout(bookUUID(1), TextLayoutPolicy::preserveLayout));
    EXPECT_EQ(defaults_.stringDictionary("presentationTextLayouts"), (std::map<std::string, std::string>{}));
    EXPECT_EQ(settingsText().find(id), std::string::npos) << settingsText();
    EXPECT_TRUE(internals(store).textLayouts.get().empty());
    EXPECT_EQ(store.textLayout(bookUUID(1)), TextLayoutPolicy::preserveLayout);
    EXPECT_EQ(toString(files::readFile(pagesFolder(1) / "presentation-v3.pdf")), "%PDF keep");
    EXPECT_EQ(store.coverGeneration().get(), 4);

    // An EPUB or Word book changes nothing, the settings file included.
    const std::string settings = settingsText();
    const std::size_t calls = services_->calls().size();
    for (int n : {2, 3}) {
        run(store.setTextLayout(bookUUID(n), TextLayoutPolicy::fitLayoutToText));
        EXPECT_EQ(store.textLayout(bookUUID(n)), TextLayoutPolicy::preserveLayout);
    }
    run(store.setTextLayout(bookUUID(77), TextLayoutPolicy::fitLayoutToText));
    EXPECT_EQ(settingsText(), settings);
    EXPECT_TRUE(internals(store).textLayouts.get().empty());
    EXPECT_EQ(services_->calls().size(), calls);
    EXPECT_EQ(store.coverGeneration().get(), 4);
}

TEST_F(BookDetailsTest, AnOpenOrMissingDeckGetsItsChoiceAndCoverButIsNotRendered) {
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::pptx}, {2, BookFormat::pptx}}), std::set<int>{2});
    services_->onSlideCoverPicture = [](const fs::path&, TextLayoutPolicy) { return std::optional<Bytes>(picture()); };
    onMain([&] { store.openReader(bookUUID(1)); });

    run(store.setTextLayout(bookUUID(1), TextLayoutPolicy::fitLayoutToText));
    run(store.setTextLayout(bookUUID(2), TextLayoutPolicy::fitLayoutToText));
    EXPECT_EQ(store.textLayout(bookUUID(1)), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(store.textLayout(bookUUID(2)), TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(delaying_->rendersStarted, 0);
    EXPECT_FALSE(fs::exists(pagesFolder(1)));
    EXPECT_EQ(store.coverGeneration().get(), 2);
}

// ---- Covers ---------------------------------------------------------------------------------------

TEST_F(BookDetailsTest, ACoverIsMadeFromTheFileOrTakenFromTheSyncedThumbnail) {
    Catalog library = pagesLibrary({{1, BookFormat::pdf}, {2, BookFormat::pdf}, {3, BookFormat::pdf}});
    const Bytes synced = picture();
    library.syncState->setEncodedField(std::optional<Bytes>(synced), "coverThumbnail", bookRecord(1));
    library.syncState->installedCovers =
        std::map<std::string, std::string>{{bookRecord(1), "digest one"}, {bookRecord(3), "digest three"}};
    LibraryStore& store = pagesStore(library, std::set<int>{1});
    ASSERT_EQ(store.unavailableBookIDs().get(), std::set<UUID>{bookUUID(1)});
    fs::create_directories(root_ / "Covers");
    std::ofstream(coverFile(1)) << "local cover";
    std::ofstream(root_ / "Covers" / (bookUUID(1).uuidString() + ".png")) << "older cover";
    internals(store).coverFailures = {bookUUID(1), bookUUID(2)};
    services_->onFirstPagePicture = [](const fs::path&) { return std::optional<Bytes>(picture()); };

    // The file is not here: the local cover goes, the synced thumbnail comes, cover sync forgets it.
    run(store.rebuildCover(bookUUID(1)));
    EXPECT_EQ(files::readFile(coverFile(1)), synced);
    EXPECT_FALSE(fs::exists(root_ / "Covers" / (bookUUID(1).uuidString() + ".png")));
    const catalog::LibrarySyncState& state = *store.catalog().syncState;
    EXPECT_EQ(*state.installedCovers, (std::map<std::string, std::string>{{bookRecord(3), "digest three"}}));
    EXPECT_FALSE(state.coverUploads && state.coverUploads->contains(bookRecord(1)));
    EXPECT_EQ(store.coverGeneration().get(), 1);
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 1u);
    EXPECT_FALSE(internals(store).coverFailures.contains(bookUUID(1)));
    EXPECT_EQ(services_->callCount("firstPagePicture"), 0u);

    // The file is here and a cover can be made: it is stored and waits for upload.
    run(store.rebuildCover(bookUUID(2)));
    EXPECT_TRUE(fs::exists(coverFile(2)));
    ASSERT_TRUE(store.catalog().syncState->coverUploads);
    EXPECT_TRUE(store.catalog().syncState->coverUploads->contains(bookRecord(2)));
    EXPECT_FALSE(internals(store).coverFailures.contains(bookUUID(2)));
    EXPECT_EQ(store.coverGeneration().get(), 2);

    // No cover can be made and no thumbnail was synced: no cover, its record forgotten, views told.
    services_->onFirstPagePicture = [](const fs::path&) { return std::optional<Bytes>(); };
    std::ofstream(coverFile(3)) << "local cover";
    run(store.rebuildCover(bookUUID(3)));
    EXPECT_FALSE(fs::exists(coverFile(3)));
    EXPECT_FALSE(store.catalog().syncState->installedCovers->contains(bookRecord(3)));
    EXPECT_FALSE(store.catalog().syncState->coverUploads->contains(bookRecord(3)));
    EXPECT_EQ(store.coverGeneration().get(), 3);

    // An unknown book: nothing.
    run(store.rebuildCover(bookUUID(77)));
    EXPECT_EQ(store.coverGeneration().get(), 3);
    EXPECT_EQ(cloudCalls("scheduleDebouncedSync"), 3u);
}

// ---- The stored file ------------------------------------------------------------------------------

TEST_F(BookDetailsTest, TheStoredFileIsNamedByFormat) {
    LibraryStore& store = makeStore();
    const struct {
        BookFormat format;
        const char* extension;
    } cases[] = {
        {BookFormat::pdf, "pdf"},   {BookFormat::cbz, "pdf"},     {BookFormat::jpeg2000, "pdf"},
        {BookFormat::png, "pdf"},   {BookFormat::markdown, "md"}, {BookFormat::text, "txt"},
        {BookFormat::epub, "epub"}, {BookFormat::pptx, "pptx"},   {BookFormat::doc, "doc"},
    };
    for (const auto& c : cases) {
        const Book book = makeBook(5, c.format);
        EXPECT_EQ(store.fileURL(book), root_ / "Books" / (bookUUID(5).uuidString() + "." + c.extension))
            << catalog::fileExtension(c.format);
    }
}

// ---- Rendered document pages ------------------------------------------------------------------------

TEST_F(BookDetailsTest, DocumentPagesAreAbsentForOtherFormatsAndFoundOrRenderedForTheStoredChoice) {
    document_import::DocumentPages::storeTextLayout(TextLayoutPolicy::fitLayoutToText, bookUUID(1), defaults_);
    Catalog library =
        pagesLibrary({{1, BookFormat::pptx}, {2, BookFormat::xlsx}, {3, BookFormat::docx}, {4, BookFormat::docx}});
    library.books[3].measuredPageCount = 9;
    LibraryStore& store = pagesStore(library);

    // xlsx: absent at once, nothing asked of anyone.
    EXPECT_EQ(run(store.ensureDocumentPages(bookIn(2), false)), std::nullopt);
    EXPECT_TRUE(services_->calls().empty());

    // An existing rendering with a measured count: nothing changes.
    const fs::path existing = pagesFolder(4) / "pages.pdf";
    fs::create_directories(existing.parent_path());
    std::ofstream(existing) << "%PDF";
    std::int64_t revision = store.revision().get();
    EXPECT_EQ(run(store.ensureDocumentPages(bookIn(4), false)), existing);
    EXPECT_EQ(store.revision().get(), revision);
    EXPECT_EQ(bookIn(4).measuredPageCount, 9);

    // Without a measured count: the page count becomes it.
    const fs::path third = pagesFolder(3) / "pages.pdf";
    fs::create_directories(third.parent_path());
    std::ofstream(third) << "%PDF";
    EXPECT_EQ(run(store.ensureDocumentPages(bookIn(3), true)), third);
    EXPECT_EQ(bookIn(3).measuredPageCount, 120);
    EXPECT_EQ(bookIn(3).pageCount, 120);
    EXPECT_EQ(store.revision().get(), revision + 1);
    EXPECT_EQ(delaying_->rendersStarted, 0);

    // A deck rendered for "expand", its counts and current page following the rendering.
    onMain([&] {
        store.modifyCatalog([](Catalog& catalog) {
            catalog::Book book = catalog.books[0];
            book.currentPage = 2;
            catalog.updateBook(book);
        });
    });
    TextLayoutPolicy renderedWith = TextLayoutPolicy::preserveLayout;
    fs::path renderedFrom;
    services_->onRenderDocumentPages = [&](const fs::path& source, BookFormat, TextLayoutPolicy policy) {
        renderedWith = policy;
        renderedFrom = source;
        return toBytes("%PDF slides");
    };
    services_->onPDFPageCount = [](ByteView) { return std::optional<std::int64_t>(7); };
    services_->onSlideCoverPicture = [](const fs::path&, TextLayoutPolicy) { return std::optional<Bytes>(picture()); };
    Book counted = bookIn(1);
    counted.pageCount = 7;
    counted.measuredPageCount = 7;
    const std::optional<std::int64_t> synced = catalog::latestSyncedPage(*store.catalog().syncState, counted);
    ASSERT_TRUE(synced);
    ASSERT_NE(*synced, 2);

    revision = store.revision().get();
    cachePreview(1);
    const fs::path target = pagesFolder(1) / "presentation-v3-expand.pdf";
    EXPECT_EQ(run(store.ensureDocumentPages(bookIn(1), false)), target);
    EXPECT_EQ(renderedWith, TextLayoutPolicy::fitLayoutToText);
    EXPECT_EQ(renderedFrom, store.fileURL(bookIn(1)));
    EXPECT_EQ(toString(files::readFile(target)), "%PDF slides");
    EXPECT_EQ(bookIn(1).pageCount, 7);
    EXPECT_EQ(bookIn(1).measuredPageCount, 7);
    EXPECT_EQ(bookIn(1).currentPage, *synced);
    EXPECT_EQ(store.revision().get(), revision + 2);  // the book, then the cover's upload queued
    EXPECT_FALSE(previewCached(1));
    EXPECT_TRUE(fs::exists(coverFile(1)));  // the deck's cover drawn again
    EXPECT_EQ(store.coverGeneration().get(), 1);
}

TEST_F(BookDetailsTest, ADownloadRemovalDuringTheRenderMakesTheAnswerAbsent) {
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::docx}, {2, BookFormat::docx}}));
    services_->onRenderDocumentPages = [](const fs::path&, BookFormat, TextLayoutPolicy) { return toBytes("%PDF"); };
    services_->onPDFPageCount = [](ByteView) { return std::optional<std::int64_t>(3); };
    delaying_->renderDelay = std::chrono::seconds(1);

    const Book book = bookIn(1);
    TaskHandle<std::optional<fs::path>> rendering = spawn(main_, store.ensureDocumentPages(book, false));
    main_.runUntil([&] { return delaying_->rendersStarted == 1; });
    const fs::path staging = run(store.worker().stageDownloadRemoval(book));
    main_.advance(std::chrono::seconds(2));
    main_.runUntil([&] { return rendering.isDone(); });
    EXPECT_EQ(rendering.result(), std::nullopt);
    EXPECT_FALSE(fs::exists(pagesFolder(1) / "pages.pdf"));
    EXPECT_EQ(bookIn(1).pageCount, 120);
    EXPECT_FALSE(bookIn(1).measuredPageCount);
    EXPECT_TRUE(fs::exists(staging));

    // The other book renders as usual.
    delaying_->renderDelay = std::chrono::milliseconds(0);
    EXPECT_EQ(run(store.ensureDocumentPages(bookIn(2), false)), pagesFolder(2) / "pages.pdf");
    EXPECT_EQ(bookIn(2).measuredPageCount, 3);
    EXPECT_EQ(bookIn(2).pageCount, 3);
    EXPECT_EQ(store.coverGeneration().get(), 0);  // only decks get their cover drawn again

    // A failed rendering: absent, nothing written.
    onMain([&] { store.modifyCatalog([](Catalog& catalog) { catalog.books[1].measuredPageCount.reset(); }); });
    fs::remove(pagesFolder(2) / "pages.pdf");
    services_->failNext("renderDocumentPages", std::runtime_error("no text"));
    EXPECT_EQ(run(store.ensureDocumentPages(bookIn(2), false)), std::nullopt);
    EXPECT_FALSE(bookIn(2).measuredPageCount);
    EXPECT_FALSE(fs::exists(pagesFolder(2) / "pages.pdf"));
}

// A Word document of two pages through the real reader, text renderer and poppler's count.
TEST_F(BookDetailsTest, ARealWordDocumentIsRenderedAndItsPagesCounted) {
    LibraryStore& store = pagesStore(pagesLibrary({{1, BookFormat::docx}}));
    const std::string open = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string relationships = "http://schemas.openxmlformats.org/package/2006/relationships";
    files::writeFileAtomically(
        store.fileURL(bookIn(1)),
        test_support::zip::storedZIP({
            {"[Content_Types].xml",
             open + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
            {"_rels/.rels", open + "<Relationships xmlns=\"" + relationships +
                                "\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                                "officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                                "</Relationships>"},
            {"word/document.xml",
             open + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                    "<w:p><w:r><w:t>First page.</w:t><w:br w:type=\"page\"/><w:t>Second page.</w:t></w:r></w:p>"
                    "</w:body></w:document>"},
            {"word/_rels/document.xml.rels", open + "<Relationships xmlns=\"" + relationships + "\"/>"},
        }));
    services_->onRenderDocumentPages = [](const fs::path& source, BookFormat, TextLayoutPolicy) {
        return document_import::DocumentPages::renderText(document_import::loadAttributedDocument(source),
                                                          document_import::TextPageSetup::forLocale("en_US"));
    };
    services_->onPDFPageCount = [this](ByteView data) { return services_->DocumentServices::pdfPageCount(data); };

    run(store.measureBook(bookUUID(1)));
    EXPECT_EQ(bookIn(1).pageCount, 2);
    EXPECT_EQ(bookIn(1).measuredPageCount, 2);
    EXPECT_TRUE(store.unmeasurableBookIDs().get().empty());
    EXPECT_EQ(services_->DocumentServices::pdfPageCount(files::readFile(pagesFolder(1) / "pages.pdf")), 2);
}

}  // namespace
}  // namespace book_details_test
}  // namespace quillary::library_store::testing
