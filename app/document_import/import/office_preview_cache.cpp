// The office preview of a book: LibreOffice's PDF, converted by the reader off the worker (a
// conversion may take minutes) and installed here under the same guards as rendered pages.

#include <filesystem>
#include <system_error>

#include "app/document_import/import/library_file_worker.h"
#include "base/files.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;

Task<std::optional<fs::path>> LibraryFileWorker::cachedOfficePreview(Book book) {
    co_await hopTo(actor_);
    if (!currentGeneration(book.id)) co_return std::nullopt;
    const fs::path preview = officePreviewFile(book.id);
    std::error_code error;
    const auto previewTime = fs::last_write_time(preview, error);
    if (error || !fs::is_regular_file(fs::symlink_status(preview, error))) co_return std::nullopt;
    const auto storedTime = fs::last_write_time(storedFile(book), error);
    if (error || previewTime <= storedTime) co_return std::nullopt;
    co_return preview;
}

Task<std::optional<fs::path>> LibraryFileWorker::installOfficePreview(Bytes data, Book book, std::int64_t generation) {
    co_await hopTo(actor_);
    // A conversion that a deletion or a download removal overtook is dropped.
    if (currentGeneration(book.id) != generation) co_return std::nullopt;
    std::error_code error;
    if (!fs::exists(storedFile(book), error)) co_return std::nullopt;
    const std::optional<std::int64_t> pageCount = services_->pdfPageCount(data);
    if (!pageCount || *pageCount < 1) co_return std::nullopt;
    const fs::path target = officePreviewFile(book.id);
    fs::create_directories(target.parent_path());
    files::writeFileAtomically(target, data);
    co_return target;
}

}  // namespace quillary::document_import
