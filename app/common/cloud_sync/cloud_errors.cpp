/*
 * Turns an error's kind into its case name by using the enum value as an index: retiredBook is 2
 * and reads names[2]. Each array must therefore keep its enum's order and length.
 */
#include "app/common/cloud_sync/cloud_errors.h"

#include <array>
#include <cstddef>

namespace quillary::cloud_sync {

const char* CloudFileError::what() const noexcept {
    static constexpr std::array<const char*, 5> names = {"missingOriginal", "invalidAsset", "retiredBook",
                                                         "unconfirmedOriginal", "downloadBusy"};
    return names[static_cast<std::size_t>(kind_)];
}

const char* CloudEraseError::what() const noexcept {
    static constexpr std::array<const char*, 2> names = {"unavailable", "differentAccount"};
    return names[static_cast<std::size_t>(kind_)];
}

}  // namespace quillary::cloud_sync
