#pragma once

// A syncing store whose format engines are the recording services, behind a wrapper that can make
// a pagination or a rendering take virtual time (so that the catalog, the readers or the worker
// can change meanwhile; a cancelled caller gets the runtime's Cancelled from the wait), and a
// counting preview cache in the process-wide slot.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/document_import/previews/page_preview_cache.h"
#include "app/library_store/tests/support/store_internals.h"
#include "app/library_store/tests/sync_fixture.h"

namespace quillary::library_store::testing {

class DelayingDocumentServices final : public document_import::DocumentServices {
public:
    explicit DelayingDocumentServices(std::shared_ptr<document_import::RecordingDocumentServices> inner)
        : inner_(std::move(inner)) {}

    // Waits before answering; zero answers at once.
    std::chrono::milliseconds layoutDelay{0};
    std::chrono::milliseconds renderDelay{0};
    // The books whose pagination was asked for, in order, when the wait began.
    std::vector<UUID> layoutsStarted;
    int rendersStarted = 0;

    std::vector<document_import::WebPublication::Chapter> convertPublication(
        document_import::LibraryFileWorker& worker, const document_import::PublicationConversion& conversion,
        catalog::Book& book) override {
        return inner_->convertPublication(worker, conversion, book);
    }
    void storePublication(const std::filesystem::path& root, UUID bookID,
                          const document_import::WebPublication& publication) override {
        inner_->storePublication(root, bookID, publication);
    }
    Task<document_import::PublicationLayout> publicationLayout(std::filesystem::path root, catalog::Book book,
                                                               bool measuring) override {
        layoutsStarted.push_back(book.id);
        if (layoutDelay.count() > 0) co_await sleepFor(layoutDelay);
        co_return co_await inner_->publicationLayout(std::move(root), std::move(book), measuring);
    }
    Task<Bytes> renderDocumentPages(std::filesystem::path source, catalog::BookFormat format,
                                    layout::TextLayoutPolicy policy) override {
        ++rendersStarted;
        if (renderDelay.count() > 0) co_await sleepFor(renderDelay);
        co_return co_await inner_->renderDocumentPages(std::move(source), format, policy);
    }
    std::optional<std::int64_t> pdfPageCount(ByteView data) override { return inner_->pdfPageCount(data); }
    Task<std::optional<Bytes>> slideCoverPicture(std::filesystem::path source,
                                                 layout::TextLayoutPolicy policy) override {
        co_return co_await inner_->slideCoverPicture(std::move(source), policy);
    }
    Task<std::optional<Bytes>> embeddedThumbnailPicture(std::filesystem::path source) override {
        co_return co_await inner_->embeddedThumbnailPicture(std::move(source));
    }
    std::optional<Bytes> firstPagePicture(const std::filesystem::path& pdf) override {
        return inner_->firstPagePicture(pdf);
    }
    Task<std::optional<Bytes>> chapterPicture(document_import::PublicationPreview::RenderRequest request) override {
        co_return co_await inner_->chapterPicture(std::move(request));
    }
    std::filesystem::path makeSharedCopy(document_import::LibraryFileWorker& worker, const catalog::Book& book,
                                         document_import::ShareFileNaming naming) override {
        return inner_->makeSharedCopy(worker, book, naming);
    }

private:
    std::shared_ptr<document_import::RecordingDocumentServices> inner_;
};

class PagesFixture : public SyncFixture {
protected:
    void SetUp() override {
        previews_ = std::make_shared<document_import::PagePreviewCache>();
        document_import::PagePreviewCache::installShared(previews_);
    }

    // A reader shows book `n` and its first page's preview is cached.
    void cachePreview(int n) {
        document_import::PreviewIdentity page;
        page.bookID = bookUUID(n);
        onMain([&] {
            previews_->openBook(page.bookID);
            Pixels pixels{{1, 1}, 3, Bytes(3, 0)};
            previews_->store(Bytes{1, 2, 3}, Image::fromPixels(pixels), page, 180);
        });
    }
    bool previewCached(int n) {
        document_import::PreviewIdentity page;
        page.bookID = bookUUID(n);
        bool cached = false;
        onMain([&] { cached = previews_->data(page).has_value(); });
        return cached;
    }

    // A store that loaded `library` through the delaying services, with the recording cloud
    // service in place and the files of `present` books written (every book when none given).
    LibraryStore& pagesStore(const catalog::Catalog& library, std::optional<std::set<int>> missing = std::nullopt) {
        for (const catalog::Book& book : library.books) {
            bool skip = false;
            if (missing) {
                for (int n : *missing) skip = skip || book.id == bookUUID(n);
            }
            if (!skip) putStoredFile(book);
        }
        saveDirectly(library);
        store_.reset();
        store_ = std::make_unique<LibraryStore>(
            root_, true, cloud_sync::CloudSyncScope("Production"), [this](LibraryStore&) { return cloud_; },
            StoreEnvironment{main_, defaults_, delaying_, &main_, &main_, &clock_, catalog::Calendar::inTimeZone("UTC"),
                             nullptr, &fileAccess_, false});
        run(store_->load());
        EXPECT_TRUE(store_->isReady().get());
        EXPECT_TRUE(store_->availabilityKnown().get());
        internals(*store_).cloud = cloud_;
        cloud_->clearCalls();
        return *store_;
    }

    // The stored file where the store names it, and the chapter index of a web publication.
    void putStoredFile(const catalog::Book& book) {
        const fs::path file = root_ / "Books" / (book.id.uuidString() + "." + storedExtension(book.format));
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "stored";
        if (catalog::isWebPublication(book.format)) {
            std::ofstream(root_ / "Books" / (book.id.uuidString() + ".index.json"))
                << R"({"chapters":[{"path":"one.html","title":"One"},{"path":"two.html","title":"Two"}],)"
                << R"("layoutMetadataVersion":1})";
        }
    }
    static std::string storedExtension(catalog::BookFormat format) {
        return catalog::isPageBased(format) ? std::string("pdf") : std::string(catalog::fileExtension(format));
    }

    // `count` pages across the two chapters.
    static document_import::PublicationLayout pagesOf(int count) {
        document_import::PublicationLayout layout;
        for (int page = 0; page < count; ++page) {
            layout.pages.push_back({page < count / 2 ? "one.html" : "two.html", page, page * 100, std::nullopt});
        }
        return layout;
    }

    const catalog::Book& bookIn(int n) {
        for (const catalog::Book& book : store_->catalog().books) {
            if (book.id == bookUUID(n)) return book;
        }
        throw std::logic_error("no such book");
    }
    bool holdsBook(int n) {
        for (const catalog::Book& book : store_->catalog().books) {
            if (book.id == bookUUID(n)) return true;
        }
        return false;
    }
    std::size_t cloudCalls(const std::string& operation) {
        std::size_t count = 0;
        for (const auto& call : cloud_->calls()) count += call.operation == operation;
        return count;
    }

    std::shared_ptr<DelayingDocumentServices> delaying_ = std::make_shared<DelayingDocumentServices>(services_);
    std::shared_ptr<document_import::PagePreviewCache> previews_;
};

// A library of these books (by number and format) with every document projected and sync on.
inline catalog::Catalog pagesLibrary(const std::vector<std::pair<int, catalog::BookFormat>>& books) {
    catalog::Catalog library;
    for (const auto& [n, format] : books) library.books.push_back(makeBook(n, format));
    library.normalizeArrangements();
    library.openedBooks.emplace();
    catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
    catalog::projectToSync(catalog::Catalog(), library, state);
    state.enabled = true;
    state.accountID = "account";
    state.boundScopeID = cloud_sync::CloudSyncScope("Production").scopeID();
    library.syncState = std::move(state);
    return library;
}

}  // namespace quillary::library_store::testing
