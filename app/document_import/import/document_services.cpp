/*
 * Connects the library file worker to the engines that convert, render and draw. A copied file
 * goes in and chapters, PDF bytes or picture bytes come out; checking the book's state and storing
 * pictures is left to the worker, apart from an EPUB's cover, which is handed back to it during
 * the conversion. The picture and page-count calls that open a PDF turn its errors into an empty
 * answer, while the other calls let errors pass to the caller.
 */
#include "app/document_import/import/document_services.h"

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/library_file_worker.h"
#include "app/document_import/import/shared_copy.h"
#include "app/document_import/previews/embedded_thumbnail.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/publication/epub_conversion.h"
#include "app/document_import/publication/text_document_conversion.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import {

// EPUB is handled first because it alone needs the cover callbacks. Both ways read the stored
// copy, not the picked file, and write into the book folder.
std::vector<WebPublication::Chapter> DocumentServices::convertPublication(LibraryFileWorker& worker,
                                                                          const PublicationConversion& conversion,
                                                                          catalog::Book& book) {
    if (conversion.format == catalog::BookFormat::epub) {
        // The first function shrinks a cover image to thumbnail data, the second stores such data
        // under the book's ID. The second holds references to the worker and the book, so it must
        // not be kept beyond this call. Since storeCover expects the worker's actor, the
        // conversion has to call it without leaving that actor.
        const EPUBCover cover{[](ByteView image) { return ImageDecoding::coverThumbnailData(image); },
                              [&](const Bytes& data) { worker.storeCover(data, book.id); }};
        return convertEPUB(conversion.storedFile, conversion.bookFolder, book, cover);
    }
    switch (conversion.format) {
        case catalog::BookFormat::html:
        case catalog::BookFormat::text:
        case catalog::BookFormat::markdown:
        case catalog::BookFormat::rtf:
        case catalog::BookFormat::webarchive:
            return convertTextDocument(conversion.format, conversion.storedFile, conversion.bookFolder, book);
        // A format added to the catalog ends here until it gets a case above; the import then
        // fails and the worker clears its files away.
        default: throw ImportFailure::unsupportedFormat();
    }
}

void DocumentServices::storePublication(const std::filesystem::path& root, UUID bookID,
                                        const WebPublication& publication) {
    writePublicationIndex(publicationIndexFile(root, bookID), publication);
}

Task<Bytes> DocumentServices::renderDocumentPages(std::filesystem::path source, catalog::BookFormat format,
                                                  layout::TextLayoutPolicy policy) {
    return DocumentPages::render(std::move(source), format, policy);
}

// Data that does not open answers nullopt, which installDocumentPages treats like a count below
// one: nothing is stored. Errors other than PDFError are not caught.
std::optional<std::int64_t> DocumentServices::pdfPageCount(ByteView data) {
    try {
        // The view owns nothing, so its bytes are copied for the document to keep.
        return PDFDocument::open(Bytes(data.begin(), data.end())).pageCount();
    } catch (const PDFError&) {
        return std::nullopt;
    }
}

Task<std::optional<Bytes>> DocumentServices::slideCoverPicture(std::filesystem::path source,
                                                               layout::TextLayoutPolicy policy) {
    co_return co_await DocumentPages::coverPNG(std::move(source), policy);
}

Task<std::optional<Bytes>> DocumentServices::embeddedThumbnailPicture(std::filesystem::path source) {
    return embeddedThumbnailPNG(std::move(source));
}

std::optional<Bytes> DocumentServices::firstPagePicture(const std::filesystem::path& pdf) {
    try {
        const std::optional<PDFPage> page = PDFDocument::open(pdf).page(0);
        // A PDF can open and still have no first page; that too gives no picture instead of an
        // error.
        if (!page) return std::nullopt;
        const std::optional<Image> picture =
            page->render(LibraryFileWorker::coverPageWidth, LibraryFileWorker::coverPageHeight);
        return picture ? pngData(*picture) : std::nullopt;
    } catch (const PDFError&) {
        return std::nullopt;
    }
}

// Takes the request by value so that its strings and paths can be moved on to the renderer.
Task<std::optional<Bytes>> DocumentServices::chapterPicture(PublicationPreview::RenderRequest request) {
    PublicationPreview* preview = PublicationPreview::shared();
    if (!preview) co_return std::nullopt;
    // The rendering runs on the preview's executor, not on the worker's actor. A caller that
    // touches the worker's state afterwards has to hop back first, as makeCover does.
    co_return co_await on(preview->executor(),
                          preview->render(std::move(request.folder), std::move(request.path),
                                          std::move(request.typography), request.page, request.fixedLayout,
                                          request.width));
}

std::filesystem::path DocumentServices::makeSharedCopy(LibraryFileWorker& worker, const catalog::Book& book,
                                                       ShareFileNaming naming) {
    // The namespace is spelled out because the plain name would find this member function and hide
    // the free one.
    return document_import::makeSharedCopy(worker.folder(), book, naming);
}

}  // namespace quillary::document_import
