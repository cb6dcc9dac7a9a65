/*
 * Creates removal records, each under a fresh random operation id, and lists their JSON fields.
 */
#include "core/catalog/removed_download.h"

#include "base/json_fields.h"

namespace quillary::catalog {

RemovedDownload RemovedDownload::make(std::string accountID, std::optional<SyncAsset> asset, BookFormat format) {
    // The values are matched to members by position, so their order has to follow the declaration
    // order in the struct.
    return RemovedDownload{UUID::random(), false, std::move(accountID), std::move(asset), format};
}

RemovedDownload RemovedDownload::make(std::string accountID, BookFormat format) {
    return RemovedDownload{UUID::random(), true, std::move(accountID), std::nullopt, format};
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::RemovedDownload;

// These strings are the stored key names: members can be renamed freely, but a changed key no
// longer finds the value in records already written.
constexpr auto removedDownloadFields =
    fields(field::required("operationID", &RemovedDownload::operationID),
           field::required("isCommitted", &RemovedDownload::isCommitted),
           field::required("accountID", &RemovedDownload::accountID), field::optional("asset", &RemovedDownload::asset),
           field::required("format", &RemovedDownload::format));
QUILLARY_JSON_FIELD_CODEC(RemovedDownload, removedDownloadFields)

}  // namespace quillary::json
