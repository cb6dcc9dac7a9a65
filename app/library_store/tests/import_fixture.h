#pragma once

// A ready store whose file worker imports real files from a sources folder, with the format
// engine behind it answering per file: text files convert unless the test makes them fail.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/document_import/import/import_failure.h"
#include "app/library_store/book_commands.h"
#include "app/library_store/tests/store_fixture.h"
#include "core/catalog_db/sync_projection.h"

namespace quillary::library_store::testing {

class ImportFixture : public StoreFixture {
protected:
    void SetUp() override {
        services_->onConvertPublication = [this](document_import::LibraryFileWorker&,
                                                 const document_import::PublicationConversion& conversion,
                                                 catalog::Book&) {
            converted_.push_back(conversion.source);
            const auto failure = failures_.find(conversion.source);
            if (failure != failures_.end()) std::rethrow_exception(failure->second);
            return std::vector<document_import::WebPublication::Chapter>{};
        };
        BookCommands::installLibraryWindowHook([this] { ++hookCalls_; });
    }
    void TearDown() override {
        StoreFixture::TearDown();
        BookCommands::installLibraryWindowHook(nullptr);
    }

    // A ready store on an empty projected library with collection "Hand" (by hand).
    LibraryStore& importingStore(std::vector<catalog::Shelf> shelves = {}) {
        catalog::Catalog library;
        library.shelves = std::move(shelves);
        library.openedBooks.emplace();
        catalog::LibrarySyncState state = catalog::LibrarySyncState::create();
        catalog::projectToSync(catalog::Catalog(), library, state);
        library.syncState = std::move(state);
        return readyStore(library);
    }

    // A file to add, in the sources folder outside the library.
    URL source(const std::string& name, const std::string& content = "Some text.\n") {
        const std::filesystem::path path = folder_.path() / "Sources" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return *URL::fileURL(path);
    }
    // The file's conversion fails with `error`.
    template <class E>
    void failConversion(const URL& url, E error) {
        failures_[url.path()] = std::make_exception_ptr(std::move(error));
    }

    std::vector<UUID> importNow(LibraryStore& store, std::vector<URL> urls,
                                std::optional<UUID> collection = std::nullopt,
                                std::map<URL, catalog::BookImportMetadata> metadata = {}) {
        return run(store.importFiles(std::move(urls), collection, std::move(metadata)));
    }

    static const catalog::Book* bookWithID(const LibraryStore& store, const UUID& id) {
        for (const catalog::Book& book : store.catalog().books) {
            if (book.id == id) return &book;
        }
        return nullptr;
    }
    // The titles of the books, in the order of the ids.
    static std::vector<std::string> titles(const LibraryStore& store, const std::vector<UUID>& ids) {
        std::vector<std::string> result;
        for (const UUID& id : ids) {
            const catalog::Book* book = bookWithID(store, id);
            result.push_back(book ? book->title : "<missing>");
        }
        return result;
    }
    // The names in the library's Books folder that belong to none of `ids`.
    std::vector<std::string> strayBookFiles(const std::vector<UUID>& ids) const {
        std::vector<std::string> stray;
        if (!std::filesystem::exists(root_ / "Books")) return stray;
        for (const auto& entry : std::filesystem::directory_iterator(root_ / "Books")) {
            const std::string name = entry.path().filename().string();
            bool known = false;
            for (const UUID& id : ids) known = known || name.starts_with(id.uuidString());
            if (!known) stray.push_back(name);
        }
        return stray;
    }

    static constexpr const char* generalExplanation =
        "Check that the file is readable, valid and not password protected.";

    std::map<std::filesystem::path, std::exception_ptr> failures_;
    std::vector<std::filesystem::path> converted_;
    int hookCalls_ = 0;
};

}  // namespace quillary::library_store::testing
