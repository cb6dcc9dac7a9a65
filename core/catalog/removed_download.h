#pragma once

// The record of a book whose local files were removed while it stays in the library, its copy
// living only in the cloud.

#include <optional>
#include <string>

#include "base/json_fwd.h"
#include "base/uuid.h"
#include "core/formats/book_format.h"
#include "core/sync_state/sync_records.h"

namespace quillary::catalog {

struct RemovedDownload {
    UUID operationID;          // new for every removal, so an operation can tell whether its record is still current
    bool isCommitted = false;  // false while the removal can still be undone
    std::string accountID;     // the cloud account that holds the copy
    std::optional<SyncAsset> asset;
    BookFormat format = BookFormat::pdf;

    // A removal under way: new operation id, not committed.
    static RemovedDownload make(std::string accountID, std::optional<SyncAsset> asset, BookFormat format);
    // A final removal without an asset: new operation id, committed.
    static RemovedDownload make(std::string accountID, BookFormat format);

    friend bool operator==(const RemovedDownload&, const RemovedDownload&) = default;
};

}  // namespace quillary::catalog

namespace quillary::json {
// Every key is required except "asset".
template <>
struct Codec<catalog::RemovedDownload, void> {
    static catalog::RemovedDownload decode(const Json& value);
    static Json encode(const catalog::RemovedDownload& value);
};
}  // namespace quillary::json
