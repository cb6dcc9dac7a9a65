#include "app/document_import/import/document_services.h"

#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import/pdf_library_worker.h"
#include "app/document_import/previews/image_decoding.h"
#include "app/document_import/publication/epub_conversion.h"
#include "app/document_import/publication/text_document_conversion.h"
#include "platform/pdf/pdf_document.h"

namespace quillary::document_import {

std::vector<WebPublication::Chapter> DocumentServices::convertPublication(PDFLibraryWorker& worker,
                                                                          const PublicationConversion& conversion,
                                                                          catalog::Book& book) {
    if (conversion.format == catalog::BookFormat::epub) {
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

std::optional<std::int64_t> DocumentServices::pdfPageCount(ByteView data) {
    try {
        return PDFDocument::open(Bytes(data.begin(), data.end())).pageCount();
    } catch (const PDFError&) {
        return std::nullopt;
    }
}

}  // namespace quillary::document_import
