#pragma once

// The format work the library file worker hands on: importing a file, probing and encoding
// cover images, reading a publication's index and pagination, rendering document pages, counting
// the pages of PDF data and drawing a cover picture. One interface, so the worker's own rules
// (state checks, file placement, atomic writes) stand apart from the engines behind it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/document_import/import/imported_book.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/publication/web_publication.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/formats/book_format.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::document_import {

class DocumentServices {
public:
    virtual ~DocumentServices() = default;

    // Copies or converts the file at `source` into the library folder `root` as book `bookID`
    // and makes its cover; throws ImportFailure, the file system's errors or Cancelled.
    virtual Task<ImportedBook> importBook(std::filesystem::path root, std::filesystem::path source,
                                          std::optional<UUID> collectionID, UUID bookID) = 0;

    // The longer side in pixels of the image in `data`; nullopt when it is no image.
    virtual std::optional<std::int64_t> largerPixelSide(ByteView data) = 0;
    // Whether a thumbnail of at most `maxPixelSize` pixels decodes from `data`.
    virtual bool thumbnailDecodes(ByteView data, std::int64_t maxPixelSize) = 0;
    // The stored cover form of an image (HEIC or JPEG, at most 196,608 bytes and 1,280 pixels on
    // the longer side); nullopt when it cannot be made.
    virtual std::optional<Bytes> coverThumbnailData(ByteView image) = 0;

    // The chapter index of a web book in `root`; throws when it cannot be read or decoded.
    virtual WebPublication loadPublication(std::filesystem::path root, UUID bookID) = 0;
    // The pagination of a web book for its typography; `measuring` marks the background page
    // count measuring. Throws; a cancelled caller gets Cancelled.
    virtual Task<PublicationLayout> publicationLayout(std::filesystem::path root, catalog::Book book,
                                                      bool measuring) = 0;

    // The PDF pages of a stored Word or PowerPoint document; throws when it cannot be rendered.
    virtual Task<Bytes> renderDocumentPages(std::filesystem::path source, catalog::BookFormat format,
                                            layout::TextLayoutPolicy policy) = 0;
    // The page count of PDF data; nullopt when the data does not open as a PDF.
    virtual std::optional<std::int64_t> pdfPageCount(ByteView data) = 0;

    // A PNG picture of the book's first page, slide or chapter for its cover, made from its
    // stored file in `root`; nullopt when none can be made.
    virtual Task<std::optional<Bytes>> coverPicture(std::filesystem::path root, catalog::Book book) = 0;
};

}  // namespace quillary::document_import
