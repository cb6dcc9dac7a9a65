// Covers made on demand by format, and the thumbnails embedded in office and iWork packages.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/embedded_thumbnail.h"
#include "app/document_import/publication/web_publication.h"
#include "app/document_import/tests/test_support.h"
#include "app/document_import/tests/worker_fixture.h"
#include "base/files.h"
#include "base/testing/corpus.h"
#include "base/testing/zip_builder.h"
#include "platform/image/image.h"

namespace quillary::document_import::cover_making_test {
namespace {

namespace fs = std::filesystem;
namespace zip = test_support::zip;
using catalog::Book;
using catalog::BookFormat;
using testing::encodedPicture;
using testing::runOnActor;
using testing::runTask;
using testing::TemporaryFolder;
using testing::writeBytes;

// Zip entries are given as strings; the copy goes by length, so zero bytes within a picture
// survive.
std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

const std::string contentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/></Types>)";

// The package relationships of an OOXML file naming `thumbnail` (none when empty).
std::string packageRelationships(const std::string& thumbnail, const std::string& mode = {}) {
    // The document relationship is written in each case, so a package without a thumbnail differs
    // from one with it by the second relationship alone. A mode adds TargetMode, which is how a
    // target outside the package is marked.
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)";
    if (!thumbnail.empty()) {
        xml += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail" Target=")" +
               thumbnail + "\"" + (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
    }
    return xml + "</Relationships>";
}

// An OOXML package with the picture stored at `item`, named in the relationships as `target`.
Bytes ooxmlPackage(const std::string& target, const std::string& item, const Bytes& picture) {
    // Target and item are separate so that tests can make them disagree: an empty target leaves
    // the picture unnamed, an empty item leaves the name pointing at nothing.
    zip::Entries entries{{"[Content_Types].xml", contentTypes},
                         {"_rels/.rels", packageRelationships(target)},
                         {"word/document.xml", "<w:document/>"}};
    if (!item.empty()) entries.emplace_back(item, asText(picture));
    return zip::storedZIP(entries);
}

// There are no relationships in these packages, so the picture can be found by its entry name
// alone. The other two entries are mere filler text.
Bytes iWorkPackage(const std::string& item, const Bytes& picture) {
    return zip::storedZIP({{"Index/Document.iwa", "iwa"}, {"Metadata/Properties.plist", "plist"}, {item, asText(picture)}});
}

class EmbeddedThumbnailTest : public ::testing::Test {
protected:
    // The name matters as much as the bytes: embeddedThumbnailData receives nothing but the path,
    // and the extension takes part in its decision.
    fs::path fileOf(const std::string& name, const Bytes& bytes) {
        const fs::path file = folder_.path() / name;
        writeBytes(file, bytes);
        return file;
    }
    // Gives a default size for a missing or unreadable picture, so a comparison with the expected
    // size fails instead of reading an empty optional. It also holds the result to PNG, whatever
    // format the package stored.
    static PixelSize sizeOf(const std::optional<Bytes>& png) {
        if (!png) return {};
        const std::optional<ImageFileInfo> info = images::inspect(*png);
        EXPECT_TRUE(info);
        if (!info) return {};
        EXPECT_EQ(info->type, ImageFileType::png);
        return info->storedSize;
    }

    TemporaryFolder folder_;
};

TEST_F(EmbeddedThumbnailTest, OOXMLThumbnailsAreFoundThroughThePackageRelationships) {
    const Bytes portrait = encodedPicture(1'000, 1'500);
    // The box is 960 × 1,280 and the smaller scale wins: 960 / 1,000 = 0.96 against 1,280 / 1,500
    // = 0.853. The width becomes 853.3, cut to 853, and the height fills the box.
    EXPECT_EQ(sizeOf(embeddedThumbnailData(
                  fileOf("report.docx", ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", portrait)))),
              (PixelSize{853, 1'280}));
    // An absolute target, a PNG, a spreadsheet, upper-case extension.
    const Bytes wide = encodedPicture(3'000, 1'000, EncodedImageType::png);
    // Here the width decides: 960 / 3,000 = 0.32, so the height of 1,000 becomes 320. The leading
    // slash counts from the package root, while the zip entry itself is stored without it.
    EXPECT_EQ(sizeOf(embeddedThumbnailData(
                  fileOf("SHEET.XLSX", ooxmlPackage("/docProps/thumbnail.png", "docProps/thumbnail.png", wide)))),
              (PixelSize{960, 320}));
    // A small thumbnail keeps its size.
    EXPECT_EQ(sizeOf(embeddedThumbnailData(fileOf(
                  "deck.pptx", ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", encodedPicture(256, 192))))),
              (PixelSize{256, 192}));
}

TEST_F(EmbeddedThumbnailTest, IWorkPackagesGiveTheirPreviewImages) {
    // Halved to fit the width of 960; the two smaller previews below already fit and are not
    // enlarged.
    EXPECT_EQ(sizeOf(embeddedThumbnailData(fileOf("talk.key", iWorkPackage("preview.jpg", encodedPicture(1'920, 1'080))))),
              (PixelSize{960, 540}));
    EXPECT_EQ(
        sizeOf(embeddedThumbnailData(fileOf("budget.numbers", iWorkPackage("preview-web.jpg", encodedPicture(400, 300))))),
        (PixelSize{400, 300}));
    EXPECT_EQ(
        sizeOf(embeddedThumbnailData(fileOf("old.pages", iWorkPackage("QuickLook/Thumbnail.jpg", encodedPicture(300, 400))))),
        (PixelSize{300, 400}));
}

TEST_F(EmbeddedThumbnailTest, WhatHasNoUsableEmbeddedThumbnailGivesNone) {
    const Bytes picture = encodedPicture(300, 400);
    // Eight header bytes padded with zeros to 4,096 stand in for the older binary Office files,
    // which are not zip packages and so have no entries to search.
    const Bytes compoundFile = [] {
        Bytes header{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        header.resize(4'096, 0);
        return header;
    }();
    // Each row spoils one condition and leaves the rest in order where it can, so a wrong result
    // points at the check that failed. The last row holds a complete, well-named thumbnail and
    // still gives none, because its extension is not one of the formats searched.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"legacy.xls", compoundFile},
        {"legacy.doc", compoundFile},
        {"legacy.ppt", compoundFile},
        // The picture is there, but no relationship names it.
        {"unnamed.docx", ooxmlPackage("", "docProps/thumbnail.jpeg", picture)},
        // Named, but missing, outside the package, or external.
        {"missing.docx", ooxmlPackage("docProps/thumbnail.jpeg", "", picture)},
        {"escape.docx", ooxmlPackage("../docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", picture)},
        {"external.docx", zip::storedZIP({{"_rels/.rels", packageRelationships("http://example.com/t.jpeg", "External")},
                                          {"docProps/thumbnail.jpeg", asText(picture)}})},
        // No image, an image over the limits (from its header), broken relationships.
        {"text.docx", ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", toBytes("not a picture"))},
        {"huge.docx", ooxmlPackage("docProps/thumbnail.png", "docProps/thumbnail.png",
                                   testing::pngClaiming(encodedPicture(20, 20, EncodedImageType::png), 20'000, 20))},
        {"broken.docx",
         zip::storedZIP({{"_rels/.rels", "<Relationships><Relationship"}, {"docProps/thumbnail.jpeg", asText(picture)}})},
        {"nothing.key", iWorkPackage("Data/picture.jpg", picture)},
        {"notzip.pptx", toBytes("PK but no archive")},
        {"picture.pdf", picture},
        {"book.epub", ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", picture)},
    };
    for (const auto& item : cases) {
        // The file name goes into the message, since the line number is the same for all rows.
        EXPECT_EQ(embeddedThumbnailData(fileOf(item.name, item.bytes)), std::nullopt) << item.name;
    }
    // A file that does not exist gives no thumbnail, as the damaged ones do, rather than an
    // exception.
    EXPECT_EQ(embeddedThumbnailData(folder_.path() / "absent.docx"), std::nullopt);
}

// Real packages from PowerPoint and Word: each that holds a thumbnail gives it, within the box.
TEST_F(EmbeddedThumbnailTest, RealPackagesGiveTheirThumbnails) {
    std::vector<fs::path> files;
    for (const char* kind : {"pptx", "docx"}) {
        if (const std::optional<fs::path> folder = test_support::corpusFolder(kind)) {
            for (const fs::path& file : test_support::corpusFiles(*folder, {".pptx", ".docx"}))
                files.push_back(file);
        }
    }
    // The corpus is optional, so a checkout without it skips the test instead of failing.
    if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
    std::size_t given = 0;
    for (const fs::path& file : files) {
        const std::optional<Bytes> thumbnail = embeddedThumbnailData(file);
        // The expectation is worked out separately, by looking for the usual entry in the archive.
        // A file that cannot be opened as an archive leaves this false, so embeddedThumbnailData
        // must give none for it as well.
        bool holdsOne = false;
        try {
            holdsOne = BookArchive::openArchive(file).archiveEntry("docProps/thumbnail.jpeg").has_value();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(thumbnail.has_value(), holdsOne) << file;
        if (!thumbnail) continue;
        ++given;
        const PixelSize size = sizeOf(thumbnail);
        EXPECT_GE(size.width, 1) << file;
        EXPECT_LE(size.width, EmbeddedThumbnail::boxWidth) << file;
        EXPECT_LE(size.height, EmbeddedThumbnail::boxHeight) << file;
    }
    // Without this, a corpus in which no file gave a thumbnail would pass with the size checks
    // never reached.
    EXPECT_GT(given, 0u);
}

TEST_F(EmbeddedThumbnailTest, TheAsynchronousFormRunsOffTheCallersExecutor) {
    const fs::path file = fileOf("talk.key", iWorkPackage("preview.jpg", encodedPicture(200, 100)));
    ManualExecutor main;
    // The task is run with a manual executor as the caller's, and must give the same result as the
    // direct call: 200 × 100 fits the box and keeps its size.
    EXPECT_EQ(sizeOf(runTask(main, embeddedThumbnailPNG(file))), (PixelSize{200, 100}));
}

// ---- makeCover ----------------------------------------------------------------------------------

class CoverMakingTest : public testing::WorkerTest {
protected:
    // Writes the publication index alone, without any chapter files. Tests that expect a cover
    // from such a book must therefore supply the picture through onChapterPicture.
    Book webBook(const std::vector<WebPublication::Chapter>& chapters) {
        Book book;
        book.id = UUID::random();
        book.format = BookFormat::epub;
        WebPublication publication;
        publication.chapters = chapters;
        fs::create_directories(root_ / "Books");
        writePublicationIndex(publicationIndexFile(root_, book.id), publication);
        return book;
    }
    // Unlike sizeOf above, this takes any image format and measures the picture as it is shown
    // upright. A missing or unreadable cover gives a default size, which matches none of the
    // expected ones.
    static PixelSize coverSize(const std::optional<Bytes>& cover) {
        if (!cover) return {};
        const std::optional<ImageFileInfo> info = images::inspect(*cover);
        return info ? info->uprightSize() : PixelSize{};
    }
};

TEST_F(CoverMakingTest, AStoredCoverComesBackAndAPDFBookGetsOneFromItsFirstPage) {
    const Book stored = storedBook(BookFormat::pdf, testing::plainPDF(2));
    const Bytes kept = encodedPicture(300, 400);
    // The file is put in place before makeCover is asked, and the result must be these very bytes,
    // neither scaled nor encoded again.
    writeBytes(worker_.thumbnailFile(stored.id), kept);
    EXPECT_EQ(run(worker_.makeCover(stored)), kept);
    EXPECT_TRUE(services_->calls().empty());  // nothing rendered

    // A real first page, drawn by poppler within 960 × 1,280.
    const Book book = storedBook(BookFormat::pdf, testing::plainPDF(3, {}, {}, 300, 400));
    const std::optional<Bytes> cover = run(worker_.makeCover(book));
    ASSERT_TRUE(cover);
    // A page is enlarged to fill the box, where an embedded thumbnail is not: 300 × 400 times 3.2
    // gives 960 × 1,280.
    EXPECT_EQ(coverSize(cover), (PixelSize{960, 1'280}));
    // The cover returned and the file left behind must be the same bytes, as the next call answers
    // from that file.
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book.id)), *cover);
    EXPECT_EQ(services_->callCount("firstPagePicture"), 1u);
    EXPECT_EQ(run(worker_.makeCover(book)), cover);  // then from the stored file
    // The count is still one, which shows that the second call drew nothing.
    EXPECT_EQ(services_->callCount("firstPagePicture"), 1u);

    // An image book is read from its PDF as well; a damaged PDF gives nothing.
    EXPECT_TRUE(run(worker_.makeCover(storedBook(BookFormat::png, testing::plainPDF(1)))));
    const Book damaged = storedBook(BookFormat::pdf, toBytes("%PDF-1.4 nothing else"));
    EXPECT_EQ(run(worker_.makeCover(damaged)), std::nullopt);
    // A failed rendering must leave no file, because a stored file is returned as the cover from
    // then on.
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(damaged.id)));
}

TEST_F(CoverMakingTest, APresentationWhoseSlideCannotBeDrawnTakesItsEmbeddedThumbnail) {
    // No presentation part: the real slide rendering fails, the thumbnail is used.
    const Book deck = storedBook(
        BookFormat::pptx, ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", encodedPicture(1'280, 720)));
    const std::optional<Bytes> cover = run(worker_.makeCover(deck));
    ASSERT_TRUE(cover);
    // 1,280 × 720 is scaled by 960 / 1,280 = 0.75, which shows that the embedded picture passed
    // through the thumbnail box.
    EXPECT_EQ(coverSize(cover), (PixelSize{960, 540}));
    EXPECT_EQ(services_->callCount("slideCoverPicture"), 1u);
    EXPECT_EQ(services_->callCount("embeddedThumbnailPicture"), 1u);
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(deck.id)), *cover);

    // A slide drawn but not usable as a picture: the thumbnail too.
    const Book unusable = storedBook(
        BookFormat::pptx, ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", encodedPicture(400, 300)));
    // The hook returns bytes, but no image. Having an answer is thus not enough: it must be
    // readable as a picture before it is taken, or the thumbnail would never be tried.
    services_->onSlideCoverPicture = [](const fs::path&, layout::TextLayoutPolicy) {
        return std::optional<Bytes>(toBytes("no picture"));
    };
    EXPECT_EQ(coverSize(run(worker_.makeCover(unusable))), (PixelSize{400, 300}));

    // A slide that draws is taken, with the book's stored text layout.
    const Book drawn = storedBook(BookFormat::pptx, ooxmlPackage("", "", {}));
    // Starts at a policy other than the one stored below, so the later check fails if the hook
    // never runs or receives the default.
    layout::TextLayoutPolicy asked = layout::TextLayoutPolicy::preserveLayout;
    services_->onSlideCoverPicture = [&](const fs::path& source, layout::TextLayoutPolicy policy) {
        EXPECT_EQ(source, worker_.storedFile(drawn));
        asked = policy;
        return std::optional<Bytes>(encodedPicture(1'280, 720, EncodedImageType::png));
    };
    // The layout is looked up while the cover is made, so it has to be stored before the call.
    DocumentPages::storeTextLayout(layout::TextLayoutPolicy::fitTextToLayout, drawn.id, defaults_);
    // The slide picture keeps its width of 1,280, beyond the 960 of the thumbnail box: that box is
    // not applied to drawn slides.
    EXPECT_EQ(coverSize(run(worker_.makeCover(drawn))), (PixelSize{1'280, 720}));
    EXPECT_EQ(asked, layout::TextLayoutPolicy::fitTextToLayout);
    // The two calls come from the two earlier decks; a slide that was drawn must not cause a
    // third.
    EXPECT_EQ(services_->callCount("embeddedThumbnailPicture"), 2u);
}

TEST_F(CoverMakingTest, OfficeAndIWorkBooksTakeTheirEmbeddedThumbnailOnly) {
    // A Word book takes its thumbnail even when its rendered pages exist.
    const Book word = storedBook(
        BookFormat::docx, ooxmlPackage("docProps/thumbnail.jpeg", "docProps/thumbnail.jpeg", encodedPicture(600, 800)));
    writeBytes(worker_.bookFolder(word.id) / "pages.pdf", testing::plainPDF(4));
    EXPECT_EQ(coverSize(run(worker_.makeCover(word))), (PixelSize{600, 800}));
    EXPECT_EQ(services_->callCount("firstPagePicture"), 0u);
    EXPECT_EQ(services_->callCount("slideCoverPicture"), 0u);

    const Book keynote = storedBook(BookFormat::key, iWorkPackage("preview.jpg", encodedPicture(1'024, 768)));
    // 960 / 1,024 = 0.9375, and 768 times that is 720.
    EXPECT_EQ(coverSize(run(worker_.makeCover(keynote))), (PixelSize{960, 720}));

    Bytes compoundFile{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    compoundFile.resize(4'096, 0);
    const Book sheet = storedBook(BookFormat::xls, compoundFile);
    // This format has no second source: without an embedded thumbnail the answer is none, and no
    // file is written.
    EXPECT_EQ(run(worker_.makeCover(sheet)), std::nullopt);
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(sheet.id)));
}

TEST_F(CoverMakingTest, AWebBookIsRenderedFromItsFirstChapterInItsPageBox) {
    // The chapters differ in path and in page box, so the request recorded below shows which of
    // them was taken.
    const catalog::FixedPageLayout box{724, 1'024, catalog::PagePlacement::right};
    const Book manga = webBook({{"OEBPS/page1.xhtml", "One", box}, {"OEBPS/page2.xhtml", "Two", std::nullopt}});
    // Stays empty until the hook runs; the ASSERT below needs that before the request is read.
    std::optional<PublicationPreview::RenderRequest> asked;
    services_->onChapterPicture = [&](const PublicationPreview::RenderRequest& request) {
        asked = request;
        return std::optional<Bytes>(encodedPicture(900, 1'273, EncodedImageType::png));
    };
    EXPECT_EQ(coverSize(run(worker_.makeCover(manga))), (PixelSize{900, 1'273}));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->folder, worker_.bookFolder(manga.id));
    EXPECT_EQ(asked->path, "OEBPS/page1.xhtml");
    EXPECT_EQ(asked->fixedLayout, box);
    EXPECT_EQ(asked->page, std::nullopt);
    // The page box sets the shape, not the width asked for. At 900 wide, a 724 × 1,024 box is 900
    // × 1,024 / 724 = 1,273 high, the size of the picture the hook returns.
    EXPECT_EQ(asked->width, 900);
    EXPECT_EQ(asked->typography, catalog::ReadingTypography());

    // No chapters, or no index at all: nothing, and nothing rendered.
    const std::size_t rendered = services_->callCount("chapterPicture");
    EXPECT_EQ(run(worker_.makeCover(webBook({}))), std::nullopt);
    // This book has an id and a format but no index on disk, unlike the one before it, whose index
    // exists and lists no chapters.
    Book unindexed;
    unindexed.id = UUID::random();
    unindexed.format = BookFormat::html;
    EXPECT_EQ(run(worker_.makeCover(unindexed)), std::nullopt);
    EXPECT_EQ(services_->callCount("chapterPicture"), rendered);
}

TEST_F(CoverMakingTest, ABookThatMovesOnDuringTheRenderingGetsNoCover) {
    const Book book = webBook({{"index.html", "Index", std::nullopt}});
    const Book keynote = storedBook(BookFormat::key, iWorkPackage("preview.jpg", encodedPicture(300, 200)));
    const Book retired = webBook({{"index.html", "Index", std::nullopt}});
    // The download is removed, the deletion journaled, while the renderings wait.
    services_->onChapterPicture = [&](const PublicationPreview::RenderRequest& request) {
        // The change is made inside the hook, after makeCover has begun and before it has a
        // picture to store. A check made only at the start would miss it, so the state has to be
        // compared again after the rendering. The folder tells which book is being drawn.
        if (request.folder == worker_.bookFolder(book.id)) worker_.state().stageDownloadRemoval(book.id);
        if (request.folder == worker_.bookFolder(retired.id)) worker_.state().retire(retired.id);
        return std::optional<Bytes>(encodedPicture(900, 1'200, EncodedImageType::png));
    };
    services_->onEmbeddedThumbnailPicture = [&](const fs::path&) {
        // The book is still there in this case, yet the picture must be dropped: it was asked for
        // before the download was replaced.
        worker_.state().clearRemovedDownload(keynote.id);  // downloaded again
        return std::optional<Bytes>(encodedPicture(300, 200, EncodedImageType::png));
    };
    for (const Book& moved : {book, keynote, retired}) {
        EXPECT_EQ(run(worker_.makeCover(moved)), std::nullopt);
        // A cover written late would be found by later calls and returned as a stored one, so the
        // file must be absent too, not just the result.
        EXPECT_FALSE(fs::exists(worker_.thumbnailFile(moved.id)));
    }
    // Nothing is asked of a book already gone.
    const std::size_t calls = services_->calls().size();
    EXPECT_EQ(run(worker_.makeCover(book)), std::nullopt);
    EXPECT_EQ(run(worker_.makeCover(retired)), std::nullopt);
    EXPECT_EQ(services_->calls().size(), calls);
}

}  // namespace
}  // namespace quillary::document_import::cover_making_test
