// PDF books: the checked copy of a picked PDF, and covers made from PDF pages.

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/white_space.h"
#include "base/files.h"
#include "platform/file_access/file_access.h"
#include "platform/image/image_encoder.h"

namespace quillary::document_import {

namespace fs = std::filesystem;
using catalog::Book;
using catalog::BookFormat;

std::optional<Bytes> pngData(const Image& image) {
    return ImageEncoder::standard().encode(image, EncodedImageType::png, 1);
}

PageSize imagePageSize(PixelSize pixels) {
    const double longer = static_cast<double>(std::max(pixels.width, pixels.height));
    const double scale =
        longer > LibraryFileWorker::maximumPageSide ? LibraryFileWorker::maximumPageSide / longer : 1.0;
    return {static_cast<double>(pixels.width) * scale, static_cast<double>(pixels.height) * scale};
}

void LibraryFileWorker::makePageCover(const PDFPage& page, const UUID& bookID) {
    fs::create_directories(folder_.covers());
    std::optional<Image> picture = page.render(coverPageWidth, coverPageHeight);
    std::optional<Bytes> png = picture ? pngData(*picture) : std::nullopt;
    std::optional<Bytes> cover = png ? ImageDecoding::coverThumbnailData(*png) : std::nullopt;
    if (!cover) throw ImportFailure::unavailableCover();
    storeCover(*cover, bookID);
}

void LibraryFileWorker::makeImageCover(ByteView image, const PDFPage& page, const UUID& bookID) {
    // The page shows the image filling it, on white: the image scaled to the page's render size
    // is that render, made from the image's own data with shrink-on-load.
    const std::optional<PixelSize> size = PDFPage::renderedSize(page.size(), coverPageWidth, coverPageHeight);
    std::optional<Image> picture = size ? images::thumbnailOfSize(image, *size) : std::nullopt;
    if (!picture) return makePageCover(page, bookID);
    fs::create_directories(folder_.covers());
    std::optional<Bytes> cover = ImageDecoding::coverThumbnailData(picture->flattenedOnWhite());
    if (!cover) throw ImportFailure::unavailableCover();
    storeCover(*cover, bookID);
}

ImportedBook LibraryFileWorker::importPDF(const fs::path& source, std::optional<UUID> collectionID,
                                          const UUID& bookID) {
    SecurityScopedAccess access(source);
    fs::create_directories(folder_.books());
    fs::create_directories(folder_.covers());
    const fs::path stored = folder_.storedFile(bookID, "pdf");
    const fs::path cover = thumbnailFile(bookID);
    bool done = false;
    struct Cleanup {
        const bool& done;
        const fs::path& stored;
        const fs::path& cover;
        ~Cleanup() {
            if (done) return;
            std::error_code ignored;
            fs::remove(stored, ignored);
            fs::remove(cover, ignored);
        }
    } cleanup{done, stored, cover};

    copyPickedFile(source, stored);
    std::optional<PDFDocument> document;
    try {
        document = PDFDocument::open(stored);
    } catch (const PDFError& error) {
        if (error.kind() == PDFError::Kind::locked) throw ImportFailure::lockedPDF();
        throw ImportFailure::invalidPDF();
    }
    const std::int64_t pageCount = document->pageCount();
    std::optional<PDFPage> first = pageCount > 0 ? document->page(0) : std::nullopt;
    if (!first) throw ImportFailure::emptyPDF();

    std::string title;
    if (std::optional<std::string> entry = document->title()) title = std::string(trimmedWhiteSpace(*entry));
    if (title.empty()) title = source.stem().string();
    const std::string author = document->author().value_or("");

    std::optional<Image> picture = first->render(coverPageWidth, coverPageHeight);
    std::optional<Bytes> png = picture ? pngData(*picture) : std::nullopt;
    std::optional<Bytes> encoded = png ? ImageDecoding::coverThumbnailData(*png) : std::nullopt;
    if (!encoded) throw ImportFailure::unavailableCover();
    files::writeFileAtomically(cover, *encoded);

    std::set<UUID> shelves;
    if (collectionID) shelves.insert(*collectionID);
    Book book = Book::create(bookID, std::move(title), author, pageCount, std::move(shelves), BookFormat::pdf,
                             source.filename().string());
    done = true;
    return ImportedBook{std::move(book)};
}

}  // namespace quillary::document_import
