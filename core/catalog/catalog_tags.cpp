/*
 * Keeps the catalog's tags and the tag ids stored on its books in step while tags are added,
 * edited, removed and assigned. Names are compared by matching key rather than as written, so a
 * tag whose key is already present is reused by an add and blocks a rename. Scans read through
 * const access and call mutate only for a chosen element, so chunks that are merely looked at are
 * not made the catalog's own. Listings are ordered by localized name comparison.
 */
#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "core/catalog/catalog.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// The first tag whose name matches the key (BookTag::matchingKey), in stored order; only its
// chunk is made the catalog's own.
BookTag* firstTagMatching(ChunkedCowVector<BookTag>& tags, const std::string& key) {
    for (std::size_t index = 0; index < tags.size(); ++index) {
        if (BookTag::matchingKey(std::as_const(tags)[index].name) == key) return &tags.mutate(index);
    }
    return nullptr;
}

}  // namespace

// A match returns the existing tag's id and keeps its stored spelling; its colour is replaced only
// when one is given. A name that normalizes to nothing gives nullopt.
std::optional<UUID> Catalog::addTag(std::string_view name, std::optional<IconColor> color) {
    std::string cleaned = BookTag::normalizedName(name);
    if (cleaned.empty()) return std::nullopt;
    if (BookTag* existing = firstTagMatching(tags, foldingCaseAndWidth(cleaned))) {
        if (color) existing->color = color;
        return existing->id;
    }
    BookTag tag{UUID::random(), std::move(cleaned), color};
    tags.push_back(tag);
    return tag.id;
}

std::optional<BookTag> Catalog::tagNamed(std::string_view name) const {
    std::string key = BookTag::matchingKey(name);
    for (const BookTag& tag : tags) {
        if (BookTag::matchingKey(tag.name) == key) return tag;
    }
    return std::nullopt;
}

// Every check comes before the first write, so a false result leaves the catalog unchanged.
bool Catalog::updateTag(const BookTag& edited) {
    std::string cleaned = BookTag::normalizedName(edited.name);
    if (cleaned.empty()) return false;
    auto found = std::find_if(tags.begin(), tags.end(), [&](const BookTag& tag) { return tag.id == edited.id; });
    if (found == tags.end()) return false;
    const std::size_t index = static_cast<std::size_t>(found - tags.begin());
    std::string key = foldingCaseAndWidth(cleaned);
    // The tag's own id is skipped, so a change of case or colour alone is not refused as a
    // duplicate.
    for (const BookTag& other : tags) {
        if (other.id != edited.id && BookTag::matchingKey(other.name) == key) return false;
    }
    BookTag& stored = tags.mutate(index);
    stored.name = std::move(cleaned);
    // Unlike addTag, an edit without a colour clears the stored one.
    stored.color = edited.color;
    return true;
}

void Catalog::removeTag(const UUID& id) {
    auto removed = erase_if(tags, [&](const BookTag& tag) { return tag.id == id; });
    if (removed == 0) return;
    for (std::size_t position = 0; position < books.size(); ++position) {
        // The const lookup comes first so that books without the tag do not have their chunk
        // copied.
        if (std::as_const(books)[position].tagIDs.contains(id)) books.mutate(position).tagIDs.erase(id);
    }
}

void Catalog::setTagMembership(const UUID& tagID, const std::set<UUID>& bookIDs, bool add) {
    // An unknown tag is ignored, otherwise books would gain an id that names no tag.
    if (std::none_of(tags.begin(), tags.end(), [&](const BookTag& tag) { return tag.id == tagID; })) return;
    for (std::size_t position = 0; position < books.size(); ++position) {
        if (!bookIDs.contains(std::as_const(books)[position].id)) continue;
        Book& book = books.mutate(position);
        if (add)
            book.tagIDs.insert(tagID);
        else
            book.tagIDs.erase(tagID);
    }
}

std::vector<BookTag> Catalog::sortedTags() const {
    std::vector<BookTag> sorted = tags.toVector();
    std::stable_sort(sorted.begin(), sorted.end(), [](const BookTag& a, const BookTag& b) {
        return compareLocalizedStandard(a.name, b.name) < 0;
    });
    return sorted;
}

std::vector<BookTag> Catalog::tagsOfBook(const Book& book) const {
    std::vector<BookTag> result;
    for (BookTag& tag : sortedTags()) {
        if (book.tagIDs.contains(tag.id)) result.push_back(std::move(tag));
    }
    return result;
}

// The map points at names inside tags, which holds because nothing here changes tags. Ids without
// a tag are skipped, and a book left with no name gets no entry in the result.
PrimaryTagNames Catalog::primaryTagNames() const {
    std::unordered_map<UUID, const std::string*> names;
    for (const BookTag& tag : tags) names.emplace(tag.id, &tag.name);  // the first tag of an id names it
    PrimaryTagNames result;
    for (const Book& book : books) {
        const std::string* primary = nullptr;
        for (const UUID& id : book.tagIDs) {
            auto it = names.find(id);
            if (it == names.end()) continue;
            if (!primary || compareLocalizedStandard(*it->second, *primary) < 0) primary = it->second;
        }
        if (primary) result[book.id] = *primary;
    }
    return result;
}

}  // namespace quillary::catalog
