#include "app/document_import/import/library_file_worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/recording_document_services.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/tests/test_support.h"
#include "base/files.h"
#include "platform/image/image.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import {
namespace {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;
using layout::TextLayoutPolicy;
using testing::runOnActor;
using testing::runTask;
using testing::TemporaryFolder;
using testing::encodedPicture;
using testing::writeBytes;

Book bookOf(BookFormat format) {
    Book book;
    book.id = UUID::random();
    book.format = format;
    return book;
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class LibraryFileWorkerTest : public ::testing::Test {
protected:
    template <class T>
    T run(Task<T> task) {
        return runTask(main_, std::move(task));
    }
    void onWorker(const std::function<void(LibraryFileWorker::State&)>& change) {
        run(runOnActor(worker_.actor(), [&] { change(worker_.state()); }));
    }
    ImportFailure::Kind installFailure(const Bytes& data, const UUID& book) {
        try {
            run(worker_.installCover(data, book));
        } catch (const ImportFailure& failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "the cover was taken";
        return ImportFailure::Kind::invalidPDF;
    }

    TemporaryFolder folder_;
    const fs::path root_ = folder_.path() / "Library";
    UserDefaults defaults_{folder_.path() / "settings.json"};
    std::shared_ptr<RecordingDocumentServices> services_ = std::make_shared<RecordingDocumentServices>();
    ManualExecutor main_;
    LibraryFileWorker worker_{root_, services_, defaults_, main_};
};

// ---- Sharing --------------------------------------------------------------------------------------

TEST_F(LibraryFileWorkerTest, SharedCopiesComeFromTheServicesOnTheActorWithTheNamingAsked) {
    const Book book = bookOf(BookFormat::epub);
    std::vector<ShareFileNaming> asked;
    services_->onMakeSharedCopy = [&](const Book& shared, ShareFileNaming naming) {
        EXPECT_TRUE(worker_.actor().isCurrent());
        asked.push_back(naming);
        return root_ / "Sharing" / shared.id.uuidString() / std::string(catalog::rawValue(naming)) / "Book.epub";
    };
    EXPECT_EQ(run(worker_.makeSharedCopy(book, ShareFileNaming::fileName)),
              root_ / "Sharing" / book.id.uuidString() / "fileName" / "Book.epub");
    services_->failNext("makeSharedCopy",
                        fs::filesystem_error("missing", std::make_error_code(std::errc::no_such_file_or_directory)));
    EXPECT_THROW(run(worker_.makeSharedCopy(book, ShareFileNaming::bookTitle)), fs::filesystem_error);
    EXPECT_EQ(asked, std::vector<ShareFileNaming>{ShareFileNaming::fileName});
    EXPECT_EQ(services_->callCount("makeSharedCopy"), 2u);

    EXPECT_EQ(catalog::rawValue(ShareFileNaming::bookTitle), "bookTitle");
    EXPECT_EQ(catalog::rawValue(ShareFileNaming::fileName), "fileName");
    EXPECT_EQ(catalog::fromRawValue<ShareFileNaming>("fileName"), ShareFileNaming::fileName);
    EXPECT_EQ(catalog::fromRawValue<ShareFileNaming>("FileName"), std::nullopt);
    EXPECT_EQ(catalog::fromRawValue<ShareFileNaming>("title"), std::nullopt);
}

// ---- Covers ---------------------------------------------------------------------------------------

// A real image padded with bytes after its end to exactly `size` bytes; decoders stop at the end.
Bytes jpegOfExactly(std::size_t size) {
    Bytes data = encodedPicture(64, 48);
    data.resize(size, 0);
    return data;
}

TEST_F(LibraryFileWorkerTest, InstallCoverTakesTheByteLimitAndRefusesOneByteMore) {
    const UUID book = UUID::random();
    const Bytes largest = jpegOfExactly(196'608);
    run(worker_.installCover(largest, book));
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book)), largest);

    EXPECT_EQ(installFailure(jpegOfExactly(196'609), book), ImportFailure::Kind::unavailableCover);
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book)), largest);  // the cover it had stays
}

TEST_F(LibraryFileWorkerTest, InstallCoverTakesImagesUpTo1280PixelsThatDecode) {
    const UUID book = UUID::random();
    run(worker_.installCover(encodedPicture(1280, 8, EncodedImageType::png), book));
    run(worker_.installCover(encodedPicture(40, 1280), book));
    EXPECT_EQ(installFailure(encodedPicture(1281, 8, EncodedImageType::png), book), ImportFailure::Kind::unavailableCover);
    EXPECT_EQ(installFailure(encodedPicture(8, 1281), book), ImportFailure::Kind::unavailableCover);

    Bytes broken = encodedPicture(300, 200, EncodedImageType::png);
    broken.resize(broken.size() / 2);  // its header still tells the size
    for (const Bytes& data : {toBytes("cover"), Bytes{}, broken}) {
        EXPECT_EQ(installFailure(data, book), ImportFailure::Kind::unavailableCover);
    }

    const UUID retired = UUID::random();
    onWorker([&](auto& state) { state.retire(retired); });
    EXPECT_EQ(installFailure(encodedPicture(100, 100), retired), ImportFailure::Kind::unavailableCover);
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(retired)));
}

TEST_F(LibraryFileWorkerTest, InstallCoverWritesOnlyChangedBytesAndAlwaysDropsTheOlderPNG) {
    const UUID book = UUID::random();
    const Bytes first = encodedPicture(120, 160);
    run(worker_.installCover(first, book));
    const ino_t written = inodeOf(worker_.thumbnailFile(book));
    writeBytes(worker_.olderCoverFile(book), toBytes("png"));

    run(worker_.installCover(first, book));
    EXPECT_EQ(inodeOf(worker_.thumbnailFile(book)), written);
    EXPECT_FALSE(fs::exists(worker_.olderCoverFile(book)));

    const Bytes second = encodedPicture(120, 160, EncodedImageType::jpeg, 0.85, 2);
    run(worker_.installCover(second, book));
    EXPECT_NE(inodeOf(worker_.thumbnailFile(book)), written);  // replaced whole, never rewritten in place
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book)), second);
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Covers"), fs::directory_iterator()), 1);
}

TEST_F(LibraryFileWorkerTest, CoverDataConvertsAnOlderPNGOnTheWay) {
    const UUID book = UUID::random();
    EXPECT_EQ(run(worker_.coverData(book)), std::nullopt);

    writeBytes(worker_.olderCoverFile(book), toBytes("old png"));
    EXPECT_EQ(run(worker_.coverData(book)), toBytes("old png"));  // not convertible: as it is, and kept
    EXPECT_TRUE(fs::exists(worker_.olderCoverFile(book)));
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(book)));

    // A picture that fits at the largest side whatever the encoder's speed setting; pictures near
    // the byte limit, which drop to a smaller side, are the try-order tests' to cover.
    const Bytes png =
        ImageEncoder::standard().encode(testing::gradientOf(2000, 3000), EncodedImageType::png, 1).value();
    writeBytes(worker_.olderCoverFile(book), png);
    const std::optional<Bytes> converted = run(worker_.coverData(book));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted, ImageDecoding::coverThumbnailData(png));  // the stored cover form of that PNG
    const std::optional<ImageFileInfo> info = images::inspect(*converted);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->type, ImageFileType::heif);
    EXPECT_EQ(info->storedSize, (PixelSize{853, 1280}));
    EXPECT_FALSE(fs::exists(worker_.olderCoverFile(book)));
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book)), *converted);

    EXPECT_EQ(run(worker_.coverData(book)), converted);  // read as it is from now on

    onWorker([&](auto& state) { state.retire(book); });
    EXPECT_EQ(run(worker_.coverData(book)), std::nullopt);
}

TEST_F(LibraryFileWorkerTest, MakeCoverStoresAPictureOfTheBookOnlyWhileTheBookStaysAsItWas) {
    const Bytes png = encodedPicture(960, 1280, EncodedImageType::png);
    Book book = bookOf(BookFormat::pdf);
    services_->onFirstPagePicture = [&](const fs::path& pdf) {
        EXPECT_EQ(pdf, worker_.storedFile(book));
        return std::optional<Bytes>(png);
    };
    const std::optional<Bytes> cover = run(worker_.makeCover(book));
    ASSERT_TRUE(cover);
    EXPECT_EQ(images::inspect(*cover)->storedSize, (PixelSize{960, 1280}));
    EXPECT_EQ(files::readFile(worker_.thumbnailFile(book.id)), *cover);
    EXPECT_EQ(run(worker_.makeCover(book)), cover);
    EXPECT_EQ(services_->callCount("firstPagePicture"), 1u);  // the stored cover answers the second time

    // A download removed or re-downloaded while the picture was drawn: nothing is stored.
    Book replaced = bookOf(BookFormat::pdf);
    services_->onFirstPagePicture = [&](const fs::path&) {
        worker_.state().downloadGenerations[replaced.id] = 1;
        return std::optional<Bytes>(png);
    };
    EXPECT_EQ(run(worker_.makeCover(replaced)), std::nullopt);
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(replaced.id)));

    // Retired books and removed downloads are not even drawn; failures give nothing.
    Book retired = bookOf(BookFormat::pdf);
    Book removed = bookOf(BookFormat::epub);
    onWorker([&](auto& state) {
        state.retire(retired.id);
        state.stageDownloadRemoval(removed.id);
    });
    const std::size_t drawn = services_->calls().size();
    EXPECT_EQ(run(worker_.makeCover(retired)), std::nullopt);
    EXPECT_EQ(run(worker_.makeCover(removed)), std::nullopt);
    EXPECT_EQ(services_->calls().size(), drawn);

    Book failing = bookOf(BookFormat::docx);
    services_->failNext("embeddedThumbnailPicture", std::runtime_error("no thumbnail"));
    EXPECT_EQ(run(worker_.makeCover(failing)), std::nullopt);

    // A picture that is no image gives nothing and stores nothing; a deck then asks for its
    // embedded thumbnail, which a missing file lacks.
    Book garbled = bookOf(BookFormat::pptx);
    services_->onSlideCoverPicture = [](const fs::path&, layout::TextLayoutPolicy) {
        return std::optional<Bytes>(toBytes("huge"));
    };
    EXPECT_EQ(run(worker_.makeCover(garbled)), std::nullopt);
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(garbled.id)));
    EXPECT_EQ(services_->callCount("embeddedThumbnailPicture"), 2u);
}

TEST_F(LibraryFileWorkerTest, RemovingCoversAndPreviews) {
    const UUID book = UUID::random();
    const UUID other = UUID::random();
    writeBytes(worker_.thumbnailFile(book), toBytes("t"));
    writeBytes(worker_.olderCoverFile(book), toBytes("p"));
    writeBytes(worker_.previewFolder(book) / "v4-0-x.png", toBytes("preview"));
    writeBytes(worker_.previewFolder(other) / "v4-0-x.png", toBytes("preview"));
    run(worker_.removeCover(book));
    run(worker_.removeCover(book));  // nothing left: still quiet
    EXPECT_FALSE(fs::exists(worker_.thumbnailFile(book)));
    EXPECT_FALSE(fs::exists(worker_.olderCoverFile(book)));

    onWorker([&](auto& state) {
        state.thumbnailDocument = std::make_shared<ThumbnailDocument>();
        state.thumbnailBookID = other;
    });
    run(worker_.removePreviews(book));
    EXPECT_FALSE(fs::exists(worker_.previewFolder(book)));
    onWorker([&](auto& state) { EXPECT_TRUE(state.thumbnailDocument); });
    run(worker_.removePreviews(other));
    EXPECT_FALSE(fs::exists(worker_.previewFolder(other)));
    onWorker([&](auto& state) {
        EXPECT_FALSE(state.thumbnailDocument);
        EXPECT_EQ(state.thumbnailBookID, std::nullopt);
    });
}

// ---- Rendered document pages ----------------------------------------------------------------------

TEST_F(LibraryFileWorkerTest, DownloadGenerationAndRenderedPagesOfTheStoredLayout) {
    const UUID book = UUID::random();
    EXPECT_EQ(run(worker_.downloadGeneration(book)), 0);
    onWorker([&](auto& state) { state.downloadGenerations[book] = 4; });
    EXPECT_EQ(run(worker_.downloadGeneration(book)), 4);
    onWorker([&](auto& state) { state.removedDownloadIDs.insert(book); });
    EXPECT_EQ(run(worker_.downloadGeneration(book)), std::nullopt);
    const UUID retired = UUID::random();
    onWorker([&](auto& state) { state.retiredBookIDs.insert(retired); });
    EXPECT_EQ(run(worker_.downloadGeneration(retired)), std::nullopt);

    Book slides = bookOf(BookFormat::pptx);
    EXPECT_FALSE(run(worker_.hasDocumentPages(slides)));
    writeBytes(worker_.bookFolder(slides.id) / "presentation-v3.pdf", toBytes("%PDF"));
    EXPECT_TRUE(run(worker_.hasDocumentPages(slides)));
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitTextToLayout, slides.id, defaults_);
    EXPECT_FALSE(run(worker_.hasDocumentPages(slides)));  // a new choice needs its own rendering
    writeBytes(worker_.bookFolder(slides.id) / "presentation-v3-shrink.pdf", toBytes("%PDF"));
    EXPECT_TRUE(run(worker_.hasDocumentPages(slides)));

    Book pdf = bookOf(BookFormat::pdf);
    writeBytes(worker_.bookFolder(pdf.id) / "pages.pdf", toBytes("%PDF"));
    EXPECT_FALSE(run(worker_.hasDocumentPages(pdf)));
}

TEST_F(LibraryFileWorkerTest, InstallDocumentPagesWritesTheRenderingAndDropsTheOldOnes) {
    Book book = bookOf(BookFormat::pptx);
    writeBytes(worker_.storedFile(book), toBytes("pptx"));
    const fs::path folder = worker_.bookFolder(book.id);
    writeBytes(folder / "presentation-v2.pdf", toBytes("old"));
    writeBytes(folder / "slides.pdf", toBytes("old"));
    writeBytes(folder / "notes.txt", toBytes("kept"));
    onWorker([&](auto& state) {
        state.thumbnailDocument = std::make_shared<ThumbnailDocument>();
        state.thumbnailBookID = book.id;
        state.downloadGenerations[book.id] = 2;
    });
    services_->onPDFPageCount = [](ByteView data) {
        return data.size() == 4 ? std::optional<std::int64_t>(12) : std::nullopt;
    };
    const fs::path target = folder / "presentation-v3.pdf";
    EXPECT_EQ(run(worker_.installDocumentPages(toBytes("%PDF"), book, 2, target)), 12);
    EXPECT_EQ(files::readFile(target), toBytes("%PDF"));
    EXPECT_FALSE(fs::exists(folder / "presentation-v2.pdf"));
    EXPECT_FALSE(fs::exists(folder / "slides.pdf"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    onWorker([&](auto& state) { EXPECT_FALSE(state.thumbnailBookID); });
}

TEST_F(LibraryFileWorkerTest, InstallDocumentPagesRefusesEveryRenderingNoLongerWanted) {
    services_->onPDFPageCount = [](ByteView data) -> std::optional<std::int64_t> {
        if (data.size() == 4) return 3;
        if (data.size() == 5) return 0;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::function<void(Book&, LibraryFileWorker::State&)> arrange;
        std::int64_t generation = 0;
        std::string targetName = "pages.pdf";
        Bytes data = toBytes("%PDF");
        bool storedFile = true;
    };
    const Case cases[] = {
        {"retired book", [](Book& b, auto& s) { s.retiredBookIDs.insert(b.id); }},
        {"download removed", [](Book& b, auto& s) { s.removedDownloadIDs.insert(b.id); }},
        {"download changed", [](Book& b, auto& s) { s.downloadGenerations[b.id] = 1; }},
        {"another file name", [](Book&, auto&) {}, 0, "presentation-v3.pdf"},
        {"stored file gone", [](Book&, auto&) {}, 0, "pages.pdf", toBytes("%PDF"), false},
        {"not a PDF", [](Book&, auto&) {}, 0, "pages.pdf", toBytes("<html>")},
        {"a PDF without pages", [](Book&, auto&) {}, 0, "pages.pdf", toBytes("%PDF-")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = bookOf(BookFormat::docx);
        if (c.storedFile) writeBytes(worker_.storedFile(book), toBytes("docx"));
        onWorker([&](auto& state) { c.arrange(book, state); });
        const fs::path target = worker_.bookFolder(book.id) / c.targetName;
        EXPECT_EQ(run(worker_.installDocumentPages(c.data, book, c.generation, target)), std::nullopt);
        EXPECT_FALSE(fs::exists(worker_.bookFolder(book.id)));
    }

    // A pptx rendering made for the layout the person has since changed.
    Book slides = bookOf(BookFormat::pptx);
    writeBytes(worker_.storedFile(slides), toBytes("pptx"));
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitLayoutToText, slides.id, defaults_);
    EXPECT_EQ(run(worker_.installDocumentPages(toBytes("%PDF"), slides, 0,
                                               worker_.bookFolder(slides.id) / "presentation-v3-shrink.pdf")),
              std::nullopt);
    EXPECT_EQ(run(worker_.installDocumentPages(toBytes("%PDF"), slides, 0,
                                               worker_.bookFolder(slides.id) / "presentation-v3-expand.pdf")),
              3);

    // The book folder cannot be made: the file system's error.
    Book blocked = bookOf(BookFormat::doc);
    writeBytes(worker_.storedFile(blocked), toBytes("doc"));
    writeBytes(worker_.bookFolder(blocked.id), toBytes("a file in the folder's place"));
    EXPECT_THROW(
        run(worker_.installDocumentPages(toBytes("%PDF"), blocked, 0, worker_.bookFolder(blocked.id) / "pages.pdf")),
        std::filesystem::filesystem_error);
}

TEST_F(LibraryFileWorkerTest, OfficePreviewsInstallUnderTheGuardsOfRenderedPages) {
    services_->onPDFPageCount = [](ByteView data) -> std::optional<std::int64_t> {
        if (data.size() == 4) return 2;
        if (data.size() == 5) return 0;
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::function<void(Book&, LibraryFileWorker::State&)> arrange;
        Bytes data = toBytes("%PDF");
        bool storedFile = true;
    };
    const Case cases[] = {
        {"retired book", [](Book& b, auto& s) { s.retiredBookIDs.insert(b.id); }},
        {"download removed", [](Book& b, auto& s) { s.removedDownloadIDs.insert(b.id); }},
        {"download generation moved", [](Book& b, auto& s) { s.downloadGenerations[b.id] = 1; }},
        {"stored file gone", [](Book&, auto&) {}, toBytes("%PDF"), false},
        {"not a PDF", [](Book&, auto&) {}, toBytes("<html>")},
        {"a PDF without pages", [](Book&, auto&) {}, toBytes("%PDF-")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book book = bookOf(BookFormat::xlsx);
        if (c.storedFile) writeBytes(worker_.storedFile(book), toBytes("xlsx"));
        onWorker([&](auto& state) { c.arrange(book, state); });
        EXPECT_EQ(run(worker_.installOfficePreview(c.data, book, 0)), std::nullopt);
        EXPECT_FALSE(fs::exists(worker_.bookFolder(book.id)));
        EXPECT_EQ(run(worker_.cachedOfficePreview(book)), std::nullopt);
    }

    Book book = bookOf(BookFormat::key);
    writeBytes(worker_.storedFile(book), toBytes("key"));
    fs::last_write_time(worker_.storedFile(book), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto installed = run(worker_.installOfficePreview(toBytes("%PDF"), book, 0));
    ASSERT_EQ(installed, worker_.officePreviewFile(book.id));
    EXPECT_EQ(files::readFile(*installed), toBytes("%PDF"));
    EXPECT_EQ(worker_.officePreviewFile(book.id).filename(), "office-preview.pdf");
    EXPECT_EQ(run(worker_.cachedOfficePreview(book)), installed);
    // A stored file newer than the preview (downloaded again, replaced) makes it stale.
    fs::last_write_time(worker_.storedFile(book), fs::file_time_type::clock::now() + std::chrono::hours(1));
    EXPECT_EQ(run(worker_.cachedOfficePreview(book)), std::nullopt);
    // And a book on its way out has none.
    fs::last_write_time(worker_.storedFile(book), fs::file_time_type::clock::now() - std::chrono::hours(1));
    onWorker([&](auto& state) { state.retiredBookIDs.insert(book.id); });
    EXPECT_EQ(run(worker_.cachedOfficePreview(book)), std::nullopt);
}

TEST_F(LibraryFileWorkerTest, InstallingARealRenderingReplacesTheOtherRenderingsOfTheBook) {
    // poppler counts the pages, as the services do outside tests.
    services_->onPDFPageCount = [this](ByteView data) { return services_->DocumentServices::pdfPageCount(data); };
    RichText text;
    text.append({{{"Slide one", RichRunStyle()}}, RichParagraphStyle(), true});
    const Bytes pdf = DocumentPages::renderText(text, TextPageSetup::forLocale("en_US"));

    Book slides = bookOf(BookFormat::pptx);
    writeBytes(worker_.storedFile(slides), toBytes("pptx"));
    DocumentPages::storeTextLayout(TextLayoutPolicy::fitLayoutToText, slides.id, defaults_);
    const fs::path folder = worker_.bookFolder(slides.id);
    writeBytes(folder / "presentation-v3.pdf", toBytes("older"));
    writeBytes(folder / "pages.pdf", toBytes("older"));
    onWorker([&](auto& state) {
        state.thumbnailDocument = std::make_shared<ThumbnailDocument>();
        state.thumbnailBookID = slides.id;
    });

    // Data that is no PDF, or a PDF without pages, is dropped before anything is written.
    for (const Bytes& bad : {toBytes("<html>"), toBytes("%PDF-1.4\n%%EOF\n")}) {
        EXPECT_EQ(run(worker_.installDocumentPages(bad, slides, 0, folder / "presentation-v3-expand.pdf")),
                  std::nullopt);
        EXPECT_FALSE(fs::exists(folder / "presentation-v3-expand.pdf"));
        EXPECT_TRUE(fs::exists(folder / "pages.pdf"));
    }
    onWorker([&](auto& state) { EXPECT_EQ(state.thumbnailBookID, slides.id); });

    EXPECT_EQ(run(worker_.installDocumentPages(pdf, slides, 0, folder / "presentation-v3-expand.pdf")), 1);
    EXPECT_EQ(files::readFile(folder / "presentation-v3-expand.pdf"), pdf);
    EXPECT_FALSE(fs::exists(folder / "presentation-v3.pdf"));
    EXPECT_FALSE(fs::exists(folder / "pages.pdf"));
    onWorker([&](auto& state) {
        EXPECT_FALSE(state.thumbnailBookID);
        EXPECT_FALSE(state.thumbnailDocument);
    });
}

// ---- Work handed to the format engines ------------------------------------------------------------

TEST_F(LibraryFileWorkerTest, PublicationsGoToTheServicesWithTheLibraryRoot) {
    // The index itself is the worker's to read.
    const UUID id = UUID::random();
    writeBytes(publicationIndexFile(worker_.root(), id),
               toBytes(R"({"chapters":[{"path":"index.html","title":"Book"}],"layoutMetadataVersion":1})"));
    EXPECT_EQ(run(worker_.loadPublication(id)).chapters.at(0).path, "index.html");
    EXPECT_THROW(run(worker_.loadPublication(UUID::random())), std::system_error);

    Book book = bookOf(BookFormat::epub);
    writeBytes(publicationIndexFile(worker_.root(), book.id),
               toBytes(R"({"chapters":[{"path":"index.html","title":"Book"}],"layoutMetadataVersion":1})"));
    services_->onPublicationLayout = [](const fs::path&, const Book&, bool measuring) {
        EXPECT_TRUE(measuring);
        return PublicationLayout{{{"index.html", 0, 0, std::nullopt}}, {}};
    };
    EXPECT_EQ(run(worker_.publicationLayout(book, true)).pages.size(), 1u);

    const std::vector<RecordingDocumentServices::Call> expected = {{"publicationLayout", book.id}};
    EXPECT_EQ(services_->calls(), expected);

    RecordingDocumentServices unscripted;
    EXPECT_THROW(unscripted.pdfPageCount(toBytes("x")), std::logic_error);
}

// ---- State changes of deletions and download removals ---------------------------------------------

TEST_F(LibraryFileWorkerTest, DeletionsAndDownloadRemovalsMoveTheStateTogether) {
    const UUID book = UUID::random();
    const UUID other = UUID::random();
    auto openDocumentOf = [&](const UUID& id) {
        onWorker([&](auto& state) {
            state.thumbnailDocument = std::make_shared<ThumbnailDocument>();
            state.thumbnailBookID = id;
        });
    };

    openDocumentOf(other);
    onWorker([&](auto& state) { state.retire(book); });
    onWorker([&](auto& state) {
        EXPECT_TRUE(state.retiredBookIDs.contains(book));
        EXPECT_EQ(state.thumbnailBookID, other);  // another book's document stays open
    });
    openDocumentOf(book);
    onWorker([&](auto& state) { state.retire(book); });
    onWorker([&](auto& state) {
        EXPECT_FALSE(state.thumbnailDocument);
        EXPECT_EQ(state.thumbnailBookID, std::nullopt);
        state.release(book);
        EXPECT_FALSE(state.retiredBookIDs.contains(book));
    });

    openDocumentOf(book);
    onWorker([&](auto& state) { state.stageDownloadRemoval(book); });
    EXPECT_EQ(run(worker_.downloadGeneration(book)), std::nullopt);
    onWorker([&](auto& state) {
        EXPECT_EQ(state.downloadGenerations.at(book), 1);
        EXPECT_FALSE(state.thumbnailDocument);
    });
    run(worker_.clearRemovedDownload(book));
    EXPECT_EQ(run(worker_.downloadGeneration(book)), 2);
    run(worker_.clearRemovedDownload(other));
    EXPECT_EQ(run(worker_.downloadGeneration(other)), 1);
}

}  // namespace
}  // namespace quillary::document_import
