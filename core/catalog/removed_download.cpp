#include "core/catalog/removed_download.h"

#include "base/json.h"

namespace quillary::catalog {

RemovedDownload RemovedDownload::make(std::string accountID, std::optional<SyncAsset> asset, BookFormat format) {
    return RemovedDownload{UUID::random(), false, std::move(accountID), std::move(asset), format};
}

RemovedDownload RemovedDownload::make(std::string accountID, BookFormat format) {
    return RemovedDownload{UUID::random(), true, std::move(accountID), std::nullopt, format};
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::RemovedDownload;

RemovedDownload Codec<RemovedDownload, void>::decode(const Json& value) {
    requireObject(value);
    RemovedDownload record;
    record.operationID = required<UUID>(value, "operationID");
    record.isCommitted = required<bool>(value, "isCommitted");
    record.accountID = required<std::string>(value, "accountID");
    record.asset = optional<catalog::SyncAsset>(value, "asset");
    record.format = required<catalog::BookFormat>(value, "format");
    return record;
}

Json Codec<RemovedDownload, void>::encode(const RemovedDownload& record) {
    Json object = Json::object();
    object["operationID"] = json::encode(record.operationID);
    object["isCommitted"] = record.isCommitted;
    object["accountID"] = record.accountID;
    putOptional(object, "asset", record.asset);
    object["format"] = json::encode(record.format);
    return object;
}

}  // namespace quillary::json
