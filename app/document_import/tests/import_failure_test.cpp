#include "app/document_import/import/import_failure.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace quillary::document_import {
namespace {

TEST(ImportFailureTest, TenCasesInOrderComparedByCase) {
    const std::string names[] = {"invalidPDF",  "lockedPDF",      "emptyPDF",        "unavailableCover",
                                 "unsupportedFormat", "invalidText", "invalidArchive", "archiveTooLarge",
                                 "encryptedBook", "iWorkPackage"};
    static_assert(ImportFailure::kindCount == 10);
    std::unordered_set<ImportFailure> seen;
    for (std::size_t i = 0; i < ImportFailure::kindCount; ++i) {
        ImportFailure failure(static_cast<ImportFailure::Kind>(i));
        EXPECT_EQ(failure.what(), names[i]);
        EXPECT_EQ(caseName(failure.kind()), names[i]);
        seen.insert(failure);
    }
    EXPECT_EQ(seen.size(), 10u);
    EXPECT_EQ(ImportFailure::encryptedBook(), ImportFailure(ImportFailure::Kind::encryptedBook));
    EXPECT_NE(ImportFailure::invalidPDF(), ImportFailure::lockedPDF());
    EXPECT_EQ(ImportFailure::iWorkPackage().kind(), ImportFailure::Kind::iWorkPackage);
}

}  // namespace
}  // namespace quillary::document_import
