#include "core/catalog/book_arrangement.h"

#include <unordered_set>

#include "base/json.h"

namespace quillary::catalog {

std::vector<UUID> reorderedIDs(const std::vector<UUID>& current, const std::vector<UUID>& wanted) {
    std::unordered_set<UUID> present(current.begin(), current.end());
    std::unordered_set<UUID> pickedSet;
    std::vector<UUID> picked;
    for (const UUID& id : wanted) {
        if (present.contains(id) && pickedSet.insert(id).second) picked.push_back(id);
    }
    std::vector<UUID> result = current;
    std::size_t next = 0;
    for (UUID& id : result) {
        if (next < picked.size() && pickedSet.contains(id)) id = picked[next++];
    }
    return result;
}

}  // namespace quillary::catalog

namespace quillary::json {

using catalog::BookArrangement;
using catalog::BookSortOrder;
using catalog::BookStack;

BookStack Codec<BookStack, void>::decode(const Json& value) {
    requireObject(value);
    BookStack stack;
    stack.id = required<UUID>(value, "id");
    stack.bookIDs = required<std::vector<UUID>>(value, "bookIDs");
    stack.title = optional<std::string>(value, "title");
    return stack;
}

Json Codec<BookStack, void>::encode(const BookStack& stack) {
    Json object = Json::object();
    object["id"] = json::encode(stack.id);
    object["bookIDs"] = json::encode(stack.bookIDs);
    putOptional(object, "title", stack.title);
    return object;
}

BookArrangement Codec<BookArrangement, void>::decode(const Json& value) {
    requireObject(value);
    BookArrangement arrangement;
    arrangement.shelfID = optional<UUID>(value, "shelfID");
    arrangement.order = required<std::vector<UUID>>(value, "order");
    arrangement.stacks = required<std::vector<BookStack>>(value, "stacks");
    arrangement.sortOrder = valueOr<BookSortOrder>(value, "sortOrder", BookSortOrder::manual);
    arrangement.archiveSortOrder = valueOr<BookSortOrder>(value, "archiveSortOrder", BookSortOrder::manual);
    return arrangement;
}

Json Codec<BookArrangement, void>::encode(const BookArrangement& arrangement) {
    Json object = Json::object();
    putOptional(object, "shelfID", arrangement.shelfID);
    object["order"] = json::encode(arrangement.order);
    object["stacks"] = json::encode(arrangement.stacks);
    object["sortOrder"] = json::encode(arrangement.sortOrder);
    object["archiveSortOrder"] = json::encode(arrangement.archiveSortOrder);
    return object;
}

}  // namespace quillary::json
