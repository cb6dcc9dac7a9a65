#include "core/sync_state/catalog_error.h"

namespace quillary::catalog {

CatalogError::CatalogError(Kind kind, std::int32_t code, std::string message)
    : kind_(kind), code_(code), message_(std::move(message)) {
    if (kind_ == Kind::unsupportedVersion) {
        description_ = "The library was written by a newer version.";
    } else {
        description_ = "Catalog storage error " + std::to_string(code_);
        if (!message_.empty()) description_ += ": " + message_;
    }
}

CatalogError CatalogError::storage(std::int32_t code, std::string message) {
    return CatalogError(Kind::storage, code, std::move(message));
}

CatalogError CatalogError::unsupportedVersion() { return CatalogError(Kind::unsupportedVersion, 0, {}); }

}  // namespace quillary::catalog
