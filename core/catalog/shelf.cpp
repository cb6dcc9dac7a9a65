#include "core/catalog/shelf.h"

#include "base/json.h"

namespace quillary::json {

using catalog::Shelf;

Shelf Codec<Shelf, void>::decode(const Json& value) {
    requireObject(value);
    Shelf shelf;
    shelf.id = required<UUID>(value, "id");
    shelf.title = required<std::string>(value, "title");
    shelf.icon = catalog::storedCollectionIcon(optional<std::string>(value, "icon"));
    shelf.iconColor = optional<catalog::IconColor>(value, "iconColor");
    shelf.isFlagged = valueOr<bool>(value, "isFlagged", false);
    shelf.rule = lenient<catalog::CollectionRule>(value, "rule");
    shelf.excludedBookIDs = lenient<std::set<UUID>>(value, "excludedBookIDs").value_or(std::set<UUID>{});
    return shelf;
}

Json Codec<Shelf, void>::encode(const Shelf& shelf) {
    Json object = Json::object();
    object["id"] = json::encode(shelf.id);
    object["title"] = shelf.title;
    object["icon"] = json::encode(shelf.icon);
    putOptional(object, "iconColor", shelf.iconColor);
    object["isFlagged"] = shelf.isFlagged;
    putOptional(object, "rule", shelf.rule);
    object["excludedBookIDs"] = json::encode(shelf.excludedBookIDs);
    return object;
}

}  // namespace quillary::json
