#pragma once

// The format engines the application's file worker uses: the document-import module's own for
// everything it has (conversions, layouts, page rendering, page counts, cover pictures); sharing
// copies, whose engine is still to come, are refused.

#include "app/document_import/import/document_services.h"

namespace quillary::shell {

class ApplicationDocumentServices final : public document_import::DocumentServices {
public:
    // Fails with std::system_error (ENOTSUP) until the sharing engine lands.
    std::filesystem::path makeSharedCopy(document_import::LibraryFileWorker& worker, const catalog::Book& book,
                                         document_import::ShareFileNaming naming) override;
};

}  // namespace quillary::shell
