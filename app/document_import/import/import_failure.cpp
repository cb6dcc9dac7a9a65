/*
 * Names each import failure by using its kind as an index into one table, so Kind::invalidArchive,
 * the seventh case, has the value 6 and reads entry 6.
 */
#include "app/document_import/import/import_failure.h"

#include <array>

namespace quillary::document_import {

namespace {
// Keep the order of the enum. A new kind needs a name here and a higher kindCount; raising the
// count alone leaves a null entry at the end.
constexpr std::array<const char*, ImportFailure::kindCount> caseNames = {
    "invalidPDF",  "lockedPDF",      "emptyPDF",        "unavailableCover", "unsupportedFormat",
    "invalidText", "invalidArchive", "archiveTooLarge", "encryptedBook",    "iWorkPackage",
};
}  // namespace

const char* ImportFailure::what() const noexcept { return caseNames[static_cast<std::size_t>(kind_)]; }

std::string_view caseName(ImportFailure::Kind kind) noexcept { return caseNames[static_cast<std::size_t>(kind)]; }

}  // namespace quillary::document_import
