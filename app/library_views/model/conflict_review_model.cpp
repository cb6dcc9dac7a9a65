#include "app/library_views/model/conflict_review_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/common/page_turn/page_turn_animation.h"
#include "app/library_store/library_store.h"
#include "base/async/job_now.h"
#include "base/async/task_handle.h"
#include "base/json.h"
#include "core/catalog/catalog.h"
#include "core/catalog/collection_icon.h"
#include "core/catalog/reading_typography.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

namespace {

// A document id split at "." with empty pieces dropped; piece 1 is the kind.
std::vector<std::string_view> idPieces(std::string_view record) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= record.size()) {
        const std::size_t dot = record.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? record.size() : dot;
        if (end > start) pieces.push_back(record.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return pieces;
}

std::string_view kindOf(const std::vector<std::string_view>& pieces) {
    return pieces.empty() ? std::string_view() : pieces.front();
}

std::string_view pieceAt(const std::vector<std::string_view>& pieces, std::size_t index) {
    return index < pieces.size() ? pieces[index] : std::string_view();
}

// The id texts of the catalog's books, collections and tags that the given records name. The
// groups are worked out at every catalog change: comparing ids, not texts, keeps that one pass
// over the books without a text per book.
struct RecordIDs {
    std::unordered_set<std::string> books;
    std::unordered_set<std::string> shelves;
    std::unordered_set<std::string> tags;

    template <class Records>
    RecordIDs(const catalog::Catalog& catalog, const Records& records) {
        std::unordered_set<UUID> named;
        for (const std::string& record : records)
            for (const std::string_view piece : idPieces(record))
                // Only the canonical text names a record.
                if (const std::optional<UUID> id = UUID::parse(piece); id && id->uuidString() == piece)
                    named.insert(*id);
        if (named.empty()) return;
        for (const catalog::Book& book : catalog.books)
            if (named.contains(book.id)) books.insert(book.id.uuidString());
        for (const catalog::Shelf& shelf : catalog.shelves)
            if (named.contains(shelf.id)) shelves.insert(shelf.id.uuidString());
        for (const catalog::BookTag& tag : catalog.tags)
            if (named.contains(tag.id)) tags.insert(tag.id.uuidString());
    }

    bool exists(std::string_view record) const {
        const std::vector<std::string_view> pieces = idPieces(record);
        if (pieces.empty()) return true;
        const std::string_view kind = pieces.front();
        auto holds = [](const std::unordered_set<std::string>& ids, std::string_view text) {
            return ids.contains(std::string(text));
        };
        if (kind == "book" || kind == "bookmark" || kind == "reader")
            return pieces.size() >= 2 && holds(books, pieces[1]);
        if (kind == "membership") return pieces.size() >= 3 && holds(books, pieces[1]) && holds(shelves, pieces[2]);
        if (kind == "shelf") return pieces.size() >= 2 && holds(shelves, pieces[1]);
        if (kind == "tag") return pieces.size() >= 2 && holds(tags, pieces[1]);
        if (kind == "arrangement") return pieces.back() == "library" || holds(shelves, pieces.back());
        return true;
    }
};

std::optional<Json> readValue(ByteView bytes) { return json::tryParse(asText(bytes)); }

bool isMissingOrNull(const std::optional<Json>& value) { return !value || value->is_null(); }

std::string tagName(std::string_view idText, const catalog::Catalog& catalog) {
    for (const catalog::BookTag& tag : catalog.tags)
        if (tag.id.uuidString() == idText) return tag.name;
    return ui::text("Tag");
}

// The field's label, and whether it is the whole title.
struct FieldLabel {
    std::string text;
    bool alone = false;
};

FieldLabel fieldLabel(std::string_view kind, std::string_view field, const std::vector<std::string_view>& pieces,
                      const catalog::Catalog& catalog) {
    static const std::map<std::pair<std::string_view, std::string_view>, const char*> labels = {
        {{"book", "title"}, "Title"},
        {{"book", "titleReading"}, "Title Reading"},
        {{"book", "fileName"}, "File Name"},
        {{"book", "author"}, "Author"},
        {{"book", "deletedAt"}, "Archive"},
        {{"book", "typography"}, "Text Appearance"},
        {{"book", "readingDirection"}, "Opening Direction"},
        {{"book", "usesSpread"}, "Two-Page Spread"},
        {{"book", "coverIsSinglePage"}, "Single-Page Cover"},
        {{"book", "displayMode"}, "Display Mode"},
        {{"book", "isFlagged"}, "Flagged"},
        {{"book", "isFinished"}, "Finished"},
        {{"book", "tagIDs"}, "Tags"},
        {{"book", "hiddenPages"}, "Hidden Pages"},
        {{"book", "rating"}, "Rating"},
        {{"book", "review"}, "Review"},
        {{"tag", "name"}, "Tag Name"},
        {{"tag", "color"}, "Tag Color"},
        {{"shelf", "title"}, "Collection Name"},
        {{"shelf", "icon"}, "Collection Icon"},
        {{"shelf", "iconColor"}, "Collection Icon"},
        {{"shelf", "isFlagged"}, "Flagged"},
        {{"shelf", "rule"}, "Conditions"},
        {{"shelf", "excludedBookIDs"}, "Books Removed by Hand"},
    };
    if (kind == "membership")
        return {ui::localizedFormat("In \u201c%@\u201d",
                                    {ConflictReview::collectionTitle(pieces.empty() ? "" : pieces.back(), catalog)})};
    if (kind == "bookmark") return {ui::text("Bookmark")};
    if (kind == "arrangement") return {ui::text("Book Order")};
    if (kind == "preferences" && field == "pageTurnAnimation") return {ui::text("Page Turn Effect"), true};
    if (kind == "preferences" && field == "collectionOrder") return {ui::text("Collection Order"), true};
    const auto label = labels.find({kind, field});
    return {ui::text(label != labels.end() ? label->second : "Other Setting")};
}

// The record's name; none for kinds without one.
std::optional<std::string> recordName(std::string_view kind, const std::vector<std::string_view>& pieces,
                                      const catalog::Catalog& catalog) {
    if (kind == "book" || kind == "membership" || kind == "bookmark")
        return ConflictReview::bookTitle(pieceAt(pieces, 1), catalog);
    if (kind == "shelf") return ConflictReview::collectionTitle(pieceAt(pieces, 1), catalog);
    if (kind == "tag") return tagName(pieceAt(pieces, 1), catalog);
    if (kind == "arrangement")
        return pieces.back() == "library" ? ui::text("Library")
                                          : ConflictReview::collectionTitle(pieces.back(), catalog);
    return std::nullopt;
}

std::string typographyText(const std::optional<Json>& value) {
    catalog::ReadingTypography typography;
    if (value) {
        try {
            typography = json::decode<catalog::ReadingTypography>(*value);
        } catch (const json::Error&) {
            typography = {};  // counts as a value with neither part
        }
    }
    const std::string family = typography.fontFamily ? *typography.fontFamily : ui::text("Original Font");
    const std::string size =
        typography.fontSize ? ConflictReview::pointSizeText(*typography.fontSize) : ui::text("Original Size");
    return family + " \u00b7 " + size;
}

std::string tagsText(const std::optional<Json>& value, const catalog::Catalog& catalog) {
    std::set<UUID> ids;
    if (value && value->is_array())
        for (const Json& element : *value)
            if (element.is_string())
                if (std::optional<UUID> id = UUID::parse(element.get<std::string>())) ids.insert(*id);
    std::string text;
    for (const catalog::BookTag& tag : catalog.sortedTags()) {
        if (!ids.contains(tag.id)) continue;
        if (!text.empty()) text += ", ";
        text += tag.name;
    }
    return text.empty() ? ui::text("No Tags") : text;
}

std::string hiddenPagesText(const std::optional<Json>& value) {
    bool integers = value && value->is_array() && !value->empty();
    if (integers)
        for (const Json& element : *value) integers = integers && element.is_number_integer();
    if (!integers) return ui::text("No Hidden Pages");
    const auto count = static_cast<std::int64_t>(value->size());
    return ui::pluralFormat("%lld hidden page", "%lld hidden pages", count);
}

std::string pageTurnText(const std::optional<Json>& value) {
    std::optional<page_turn::PageTurnAnimation> effect;
    if (value && value->is_string()) effect = page_turn::pageTurnAnimationFromRawValue(value->get<std::string>());
    return page_turn::title(effect.value_or(page_turn::PageTurnAnimation::instant));
}

std::string plainValueText(const std::optional<Json>& value) {
    if (value && value->is_string()) {
        const std::string text = value->get<std::string>();
        return text.empty() ? ui::text("Empty") : text;
    }
    if (value && value->is_boolean()) return ui::text(value->get<bool>() ? "On" : "Off");
    return ui::text("Other Value");
}

}  // namespace

std::vector<CloudConflictGroup> CloudConflictGroup::groups(const catalog::Catalog& catalog) {
    if (!catalog.syncState || catalog.syncState->conflicts.empty()) return {};
    const catalog::LibrarySyncState& state = *catalog.syncState;
    // The conflicts of each key in the order of the list; the map sorts the keys as bytes.
    std::map<std::string, std::vector<const catalog::SyncConflict*>> byKey;
    for (const catalog::SyncConflict& conflict : state.conflicts)
        byKey[conflict.record + "/" + conflict.field].push_back(&conflict);
    std::vector<std::string> records;
    records.reserve(byKey.size());
    for (const auto& [key, conflicts] : byKey) records.push_back(conflicts.front()->record);
    const RecordIDs ids(catalog, records);
    std::vector<CloudConflictGroup> groups;
    for (const auto& [key, conflicts] : byKey) {
        const std::string& record = conflicts.front()->record;
        const std::string& field = conflicts.front()->field;
        if (!ids.exists(record)) continue;
        const auto document = state.documents.find(record);
        if (document == state.documents.end()) continue;
        const catalog::SyncValue* value = document->second.value(field);
        if (!value) continue;
        CloudConflictGroup group{record, field, Bytes(value->data.view().begin(), value->data.view().end()), {}};
        for (const catalog::SyncConflict* conflict : conflicts) {
            const ByteView candidate = conflict->candidate.data.view();
            if (conflict->candidate.data == group.current) continue;
            bool seen = false;
            for (const Bytes& added : group.candidates) seen = seen || conflict->candidate.data == added;
            if (!seen) group.candidates.emplace_back(candidate.begin(), candidate.end());
        }
        if (!group.candidates.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

bool CloudConflictGroup::recordExists(std::string_view record, const catalog::Catalog& catalog) {
    const std::string text(record);
    return RecordIDs(catalog, std::vector<std::string>{text}).exists(record);
}

namespace ConflictReview {

std::string bookTitle(std::string_view idText, const catalog::Catalog& catalog) {
    for (const catalog::Book& book : catalog.books)
        if (book.id.uuidString() == idText) return book.title;
    return ui::text("Book");
}

std::string collectionTitle(std::string_view idText, const catalog::Catalog& catalog) {
    for (const catalog::Shelf& shelf : catalog.shelves)
        if (shelf.id.uuidString() == idText) return shelf.title;
    return ui::text("Collection");
}

std::string sectionTitle(const CloudConflictGroup& group, const catalog::Catalog& catalog) {
    const std::vector<std::string_view> pieces = idPieces(group.record);
    const std::string_view kind = kindOf(pieces);
    const FieldLabel label = fieldLabel(kind, group.field, pieces, catalog);
    if (label.alone || pieces.empty()) return label.text;
    const std::optional<std::string> name = recordName(kind, pieces, catalog);
    return name ? *name + " \u00b7 " + label.text : label.text;
}

std::string pointSizeText(double size) {
    const double rounded = std::round(size);  // halves away from zero
    // 2^63 is the first double beyond the 64-bit range; -2^63 itself fits.
    if (!std::isfinite(rounded) || rounded >= 9223372036854775808.0 || rounded < -9223372036854775808.0)
        return ui::text("Original Size");
    return ui::localizedFormat("%lld pt", {static_cast<std::int64_t>(rounded)});
}

std::string valueText(const CloudConflictGroup& group, ByteView bytes, const catalog::Catalog& catalog) {
    const std::optional<Json> value = readValue(bytes);
    const std::vector<std::string_view> pieces = idPieces(group.record);
    const std::string_view kind = kindOf(pieces);
    const std::string& field = group.field;
    auto isTrue = [&] { return value && value->is_boolean() && value->get<bool>(); };
    auto orderText = [&] {
        const bool isCurrent = std::equal(bytes.begin(), bytes.end(), group.current.begin(), group.current.end());
        return ui::text(isCurrent ? "Current Order" : "Other Order");
    };
    if (kind == "book") {
        if (field == "deletedAt") return ui::text(isMissingOrNull(value) ? "Not Archived" : "Archived");
        if (field == "typography") return typographyText(value);
        if (field == "readingDirection") {
            const std::string text = value && value->is_string() ? value->get<std::string>() : std::string();
            if (text == "rightToLeft") return ui::text("Right Opening");
            if (text == "vertical") return ui::text("Vertical Opening");
            return ui::text("Left Opening");
        }
        if (field == "displayMode") {
            const bool scroll = value && value->is_string() && value->get<std::string>() == "scroll";
            return ui::text(scroll ? "Scrolling Display" : "Page Display");
        }
        if (field == "tagIDs") return tagsText(value, catalog);
        if (field == "hiddenPages") return hiddenPagesText(value);
    }
    if (kind == "membership") return ui::text(isTrue() ? "Included" : "Not Included");
    if (kind == "bookmark" && field == "included") return ui::text(isTrue() ? "Saved" : "Removed");
    if (kind == "arrangement" || (kind == "preferences" && field == "collectionOrder")) return orderText();
    if (kind == "tag" && field == "color") return ui::text(isMissingOrNull(value) ? "No Color" : "Custom Color");
    if (kind == "shelf" && field == "iconColor")
        return ui::text(isMissingOrNull(value) ? "Default Color" : "Custom Color");
    if (kind == "preferences" && field == "pageTurnAnimation") return pageTurnText(value);
    return plainValueText(value);
}

ConflictValuePreview valuePreview(const CloudConflictGroup& group, ByteView bytes, const catalog::Catalog& catalog) {
    if (group.record.starts_with("shelf.") && group.field == "icon") {
        const std::optional<Json> value = readValue(bytes);
        if (value && value->is_string()) {
            const std::string text = value->get<std::string>();
            const std::optional<catalog::CollectionIcon> icon = catalog::fromRawValue<catalog::CollectionIcon>(text);
            return {std::string(catalog::rawValue(icon.value_or(catalog::CollectionIcon::stack))), {}};
        }
    }
    return {std::nullopt, valueText(group, bytes, catalog)};
}

}  // namespace ConflictReview

ConflictGroupsModel::ConflictGroupsModel(library_store::LibraryStore& library)
    : groups_(CloudConflictGroup::groups(library.catalog())) {
    subscription_ = library.observeCatalog(
        [this](const catalog::Catalog& catalog) { groups_ = CloudConflictGroup::groups(catalog); });
}

ConflictReviewModel::ConflictReviewModel(library_store::LibraryStore& library, std::function<void()> dismiss)
    : library_(library), dismiss_(std::move(dismiss)), groups_(library) {
    hadGroups_ = !groups_.groups().get().empty();
    subscription_ = groups_.groups().observe([this](const std::vector<CloudConflictGroup>& groups) {
        const bool had = std::exchange(hadGroups_, !groups.empty());
        if (had && groups.empty() && dismiss_) dismiss_();
    });
}

const catalog::Catalog& ConflictReviewModel::catalog() const { return library_.catalog(); }

void ConflictReviewModel::keep(const CloudConflictGroup& group, const Bytes& value) {
    runAsJobNow(library_.mainExecutor(),
                [&] { spawn(library_.mainExecutor(), library_.resolveConflict(group.record, group.field, value)); });
}

std::string ConflictReviewModel::title() { return ui::text("Conflicting Edits"); }

std::string ConflictReviewModel::intro() {
    return ui::text(
        "The same item was changed on more than one device. The current value is shown first; click the value to "
        "keep.");
}

}  // namespace quillary::library_views
