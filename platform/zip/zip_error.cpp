/*
 * Turns an error's kind and detail into one sentence when the error is built, so what() only hands
 * out a pointer to stored text.
 */
#include "platform/zip/zip_error.h"

namespace quillary {

namespace {

const char* zipErrorLead(ZIPError::Kind kind) {
    switch (kind) {
        case ZIPError::Kind::corrupted: return "damaged ZIP archive: ";
        case ZIPError::Kind::unsupported: return "unsupported ZIP archive: ";
        case ZIPError::Kind::encrypted: return "unsupported ZIP archive: ";
        case ZIPError::Kind::limitExceeded: return "ZIP archive over a limit: ";
        case ZIPError::Kind::missingEntry: return "no ZIP entry named ";
        case ZIPError::Kind::invalidName: return "ZIP entry name refused: ";
        case ZIPError::Kind::compressionFailed: return "ZIP compression failed: ";
    }
    return "ZIP error: ";
}

}  // namespace

// Members initialise in declaration order, so detail_ already holds the text when what_ reads it;
// the moved-from parameter would no longer be reliable there.
ZIPError::ZIPError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)), what_(zipErrorLead(kind) + detail_) {}

}  // namespace quillary
