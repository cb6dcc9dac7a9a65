// Page previews of every kind of book: pages of PDF-backed books drawn from one PDF document kept
// open between requests, the cover for an office or iWork book without rendered pages, and stored
// or rendered previews of web books.

#include <system_error>

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import_log.h"
#include "base/async/cancellation.h"

namespace quillary::document_import {

namespace {

namespace fs = std::filesystem;

// The document page previews keep open; absent when it could not be opened.
struct PreviewPDFDocument final : ThumbnailDocument {
    explicit PreviewPDFDocument(PDFDocument document) : document(std::move(document)) {}
    PDFDocument document;
};

}  // namespace

Task<std::optional<Bytes>> LibraryFileWorker::pagePreview(catalog::Book book, std::int64_t page) {
    if (isCancelled()) co_return std::nullopt;
    co_await hopTo(actor_);
    if (isCancelled() || !currentGeneration(book.id)) co_return std::nullopt;

    std::error_code error;
    const bool rendered = catalog::isMicrosoftOffice(book.format) && fs::exists(documentPagesFile(book), error);
    if (catalog::isOfficeOrIWork(book.format) && !rendered) {
        if (page != 0) co_return std::nullopt;
        co_return co_await makeCover(std::move(book));
    }
    if (!catalog::isPageBased(book.format) && !rendered) {
        const catalog::ReadingTypography typography = book.typography;
        co_return co_await publicationPagePreview(std::move(book), page, typography);
    }

    // One document stays open for the book asked last; a failed open is remembered as absent.
    if (state_.thumbnailBookID != book.id) {
        state_.thumbnailDocument.reset();
        try {
            state_.thumbnailDocument =
                std::make_shared<PreviewPDFDocument>(PDFDocument::open(rendered ? documentPagesFile(book) : storedFile(book)));
        } catch (const PDFError&) {
            // Absent until another book is asked for or the book's previews are dropped.
            log::caught(importLog, log::Level::debug, "The book's PDF was not opened for page previews",
                        {log::operation("pagePreview"), log::book(book.id)});
        }
        state_.thumbnailBookID = book.id;
    }
    auto* kept = static_cast<PreviewPDFDocument*>(state_.thumbnailDocument.get());
    if (!kept) co_return std::nullopt;
    const std::optional<PDFPage> found = kept->document.page(page);
    if (!found) co_return std::nullopt;
    const std::optional<Image> picture = found->render(pagePreviewWidth, pagePreviewHeight);
    if (!picture) co_return std::nullopt;
    co_return pngData(*picture);
}

}  // namespace quillary::document_import
