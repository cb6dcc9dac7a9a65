/*
 * Refuses each request for a sharing copy by throwing std::system_error with ENOTSUP before
 * anything is read or written, which is why the parameters stay unnamed.
 */
#include "app/shell/application_services.h"

#include <cerrno>
#include <system_error>

namespace quillary::shell {

std::filesystem::path ApplicationDocumentServices::makeSharedCopy(document_import::LibraryFileWorker&,
                                                                  const catalog::Book&,
                                                                  document_import::ShareFileNaming) {
    throw std::system_error(ENOTSUP, std::generic_category(), "sharing copies are not made yet");
}

}  // namespace quillary::shell
