#pragma once

// The format engines the application's file worker uses. Conversions, layouts, page rendering and
// PDF page counts are the document-import module's own; the two engines still to come stand empty:
// no cover picture is drawn for a book that brings none, and sharing copies are refused.

#include "app/document_import/import/document_services.h"

namespace quillary::shell {

class ApplicationDocumentServices final : public document_import::DocumentServices {
public:
    // Always none until the cover engine lands.
    Task<std::optional<Bytes>> coverPicture(std::filesystem::path root, catalog::Book book) override;
    // Fails with std::system_error (ENOTSUP) until the sharing engine lands.
    std::filesystem::path makeSharedCopy(document_import::PDFLibraryWorker& worker, const catalog::Book& book,
                                         document_import::ShareFileNaming naming) override;
};

}  // namespace quillary::shell
