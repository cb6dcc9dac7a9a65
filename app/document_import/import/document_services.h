#pragma once

// The format work the library file worker hands on: converting a copied file into a web
// publication and writing its index, reading a publication's index and pagination, rendering
// document pages, counting the pages of PDF data and drawing a cover picture. One interface, so
// the worker's own rules (dispatch, state checks, file placement, clean-up, atomic writes) stand
// apart from the engines behind it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/document_import/import/imported_book.h"
#include "app/document_import/import/share_file_naming.h"
#include "app/document_import/layout/publication_layout.h"
#include "app/document_import/layout/publication_preview.h"
#include "app/document_import/publication/web_publication.h"
#include "base/async/task.h"
#include "base/bytes.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/formats/book_format.h"
#include "presentation/presentation_rendering/text_layout_policy.h"

namespace quillary::document_import {

class LibraryFileWorker;

// The places of one book being imported by the general path.
struct PublicationConversion {
    std::filesystem::path root;        // the library folder
    std::filesystem::path source;      // the picked file, only ever read
    std::filesystem::path storedFile;  // Books/<UUID>.<ext>, the copy of the source
    std::filesystem::path bookFolder;  // Books/<UUID>/, made and empty
    catalog::BookFormat format = catalog::BookFormat::html;
};

class DocumentServices {
public:
    virtual ~DocumentServices() = default;

    // Converts a copied EPUB, HTML, text, Markdown, RTF or web-archive file into a web
    // publication in the book folder and answers its chapters; may set the book's title and
    // other fields, and install a cover through `worker` (the call runs on its actor). Throws
    // ImportFailure, the file system's errors or Cancelled; the worker removes what was written.
    // EPUB books are converted by convertEPUB with the package's cover, the other text documents
    // by convertTextDocument; any other format fails with ImportFailure::unsupportedFormat.
    virtual std::vector<WebPublication::Chapter> convertPublication(LibraryFileWorker& worker,
                                                                    const PublicationConversion& conversion,
                                                                    catalog::Book& book);
    // Writes the publication index Books/<UUID>.index.json below `root` atomically; throws
    // json::Error or the file system's error.
    virtual void storePublication(const std::filesystem::path& root, UUID bookID, const WebPublication& publication);
    // Every chapter of the book's publication measured for its typography, in order, into
    // book-wide pages and contents (the worker's publicationLayout stores the result). By default
    // each chapter is measured in turn by the shared renderer on its executor (`measuring`: in the
    // background, behind its other work); a cancelled caller stops before the next chapter.
    // Throws the index's errors, the measurement's (ImportFailure::invalidText when a chapter
    // gives no usable answer or there is no renderer) or Cancelled.
    virtual Task<PublicationLayout> publicationLayout(std::filesystem::path root, catalog::Book book,
                                                      bool measuring);

    // The PDF pages of a stored Word or PowerPoint document; throws when it cannot be rendered.
    // By default DocumentPages::render.
    virtual Task<Bytes> renderDocumentPages(std::filesystem::path source, catalog::BookFormat format,
                                            layout::TextLayoutPolicy policy);
    // The page count of PDF data; nullopt when the data does not open as a PDF. By default
    // poppler's count.
    virtual std::optional<std::int64_t> pdfPageCount(ByteView data);

    // ---- Cover pictures: LibraryFileWorker::makeCover picks the way by format, checks the book
    // again after each and stores what they give. Each answers PNG data within the cover picture's
    // size, or nothing when it has none.

    // The first slide that is not hidden of a stored presentation; throws when it cannot be drawn.
    // By default DocumentPages::coverPNG.
    virtual Task<std::optional<Bytes>> slideCoverPicture(std::filesystem::path source,
                                                         layout::TextLayoutPolicy policy);
    // The thumbnail embedded in a stored office or iWork package. By default embeddedThumbnailPNG.
    virtual Task<std::optional<Bytes>> embeddedThumbnailPicture(std::filesystem::path source);
    // The first page of a PDF within 960 × 1,280 pixels. By default poppler's drawing, on the
    // calling thread; nothing when the file does not open or has no first page.
    virtual std::optional<Bytes> firstPagePicture(const std::filesystem::path& pdf);
    // A web publication's chapter as it opens, rendered off screen as `request` says. By default
    // the shared PublicationPreview on its executor; nothing when there is none.
    virtual Task<std::optional<Bytes>> chapterPicture(PublicationPreview::RenderRequest request);

    // The copy of the book's file to share, under Sharing/<UUID>/<naming>/ in the worker's root,
    // named as `naming` says; an existing copy is reused. Runs on the worker's actor, which has
    // refused retired books and removed downloads; throws the file system's error. By default
    // makeSharedCopy of shared_copy.h.
    virtual std::filesystem::path makeSharedCopy(LibraryFileWorker& worker, const catalog::Book& book,
                                                 ShareFileNaming naming);
};

}  // namespace quillary::document_import
