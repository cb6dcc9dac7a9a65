#include "core/catalog/shelf.h"

#include "base/json_fields.h"

namespace quillary::json {

using catalog::Shelf;

namespace {

// A stored icon is the case its text names, or `stack` for a text that names none.
struct StoredIconCodec {
    static catalog::CollectionIcon decode(const Json& value) {
        return catalog::storedCollectionIcon(Codec<std::string>::decode(value));
    }
    static Json encode(catalog::CollectionIcon icon) { return json::encode(icon); }
};

const auto shelfFields =
    fields(field::required("id", &Shelf::id), field::required("title", &Shelf::title),
           field::optional<StoredIconCodec>("icon", &Shelf::icon, catalog::CollectionIcon::stack),
           field::optional("iconColor", &Shelf::iconColor), field::optional("isFlagged", &Shelf::isFlagged, false),
           field::lenient("rule", &Shelf::rule), field::lenient("excludedBookIDs", &Shelf::excludedBookIDs, {}));

}  // namespace

QUILLARY_JSON_FIELD_CODEC(Shelf, shelfFields)

}  // namespace quillary::json
