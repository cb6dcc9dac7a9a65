#pragma once

// The sync controller's own failures. Failures of the cloud and of the store pass through as
// their own errors (CloudError, CatalogError…); sync problems the person sees are statuses.

#include <cstdint>
#include <stdexcept>

namespace quillary::cloud_sync {

class CloudSyncError : public std::runtime_error {
public:
    enum class Kind : std::uint8_t {
        storeGone,  // the library store the controller works for was destroyed
    };

    explicit CloudSyncError(Kind kind);
    static CloudSyncError storeGone() { return CloudSyncError(Kind::storeGone); }

    Kind kind() const noexcept { return kind_; }
    friend bool operator==(const CloudSyncError& a, const CloudSyncError& b) { return a.kind_ == b.kind_; }

private:
    Kind kind_;
};

}  // namespace quillary::cloud_sync
