#include "app/document_import/import/document_services.h"

#include "app/document_import/import/import_failure.h"

namespace quillary::document_import {

std::vector<WebPublication::Chapter> DocumentServices::convertPublication(PDFLibraryWorker&,
                                                                          const PublicationConversion&,
                                                                          catalog::Book&) {
    throw ImportFailure::unsupportedFormat();
}

}  // namespace quillary::document_import
