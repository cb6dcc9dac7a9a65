#pragma once

// A reader over the real store on a temporary library of cairo-drawn PDFs, everything (the
// store's workers and the PDF opening) on the test's manual loop, with a fake window: a dismiss
// that counts and a focus log.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/library_store/tests/store_fixture.h"
#include "app/reader/reader_view.h"
#include "platform/pdf/tests/drawn_pdf.h"

namespace quillary::reader::testing {

class ReaderViewFixture : public library_store::testing::StoreFixture {
protected:
    void TearDown() override {
        reader_.reset();
        StoreFixture::TearDown();
    }

    std::filesystem::path bookFile(const catalog::Book& book) const {
        return root_ / "Books" / (book.id.uuidString() + ".pdf");
    }

    // A PDF book of `pages` pages, each saying its number, written into the library.
    catalog::Book pdfBook(int n, int pages) {
        catalog::Book book = library_store::testing::makeBook(n);
        book.pageCount = pages;
        std::filesystem::create_directories(root_ / "Books");
        std::vector<test_support::DrawnPDFPage> drawn;
        for (int page = 0; page < pages; ++page)
            drawn.push_back(test_support::DrawnPDFPage(300, 400).saying("Page " + std::to_string(page + 1)));
        test_support::writeDrawnPDF(bookFile(book), drawn);
        return book;
    }

    library_store::LibraryStore& libraryOf(const std::vector<catalog::Book>& books) {
        catalog::Catalog catalog;
        for (const catalog::Book& book : books) catalog.addBook(book);
        return readyStore(catalog);
    }

    ReaderView& openReader(const catalog::Book& book, bool appear = true) {
        ReaderEnvironment environment;
        environment.dismiss = [this] { ++dismissals_; };
        environment.switching = &switching_;
        environment.pool = &main_;
        environment.previewCache = previewCache_;
        environment.print = print_;
        environment.searchServices = searchServices_;
        reader_ = std::make_unique<ReaderView>(
            book, *store_, [this](bool shown) { focus_.push_back(shown); }, std::move(environment));
        if (appear) onMain([&] { reader_->appeared(); });
        main_.runReady();
        return *reader_;
    }

    // Runs `change` as a main-loop job and the work it causes.
    void act(const std::function<void()>& change) {
        onMain(change);
        main_.runReady();
    }

    catalog::Book stored(const UUID& id) const {
        for (const catalog::Book& book : store_->catalog().books)
            if (book.id == id) return book;
        ADD_FAILURE() << "no such book";
        return {};
    }

    Property<std::optional<automation::BookSwitching>> switching_;
    std::shared_ptr<document_import::PagePreviewCache> previewCache_ =
        std::make_shared<document_import::PagePreviewCache>();
    // The reader's printer, when a test gives one.
    std::function<Task<std::optional<std::string>>(catalog::Book, bool)> print_;
    // What the reader's search reads through, when a test gives it (else the store's worker).
    std::optional<web_reader::BookSearchServices> searchServices_;
    std::unique_ptr<ReaderView> reader_;
    int dismissals_ = 0;
    std::vector<bool> focus_;
};

}  // namespace quillary::reader::testing
