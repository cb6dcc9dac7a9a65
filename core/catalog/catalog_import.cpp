#include <algorithm>
#include <unordered_set>

#include "core/catalog/catalog.h"
#include "core/catalog/catalog_internal.h"
#include "core/catalog/import_manifest.h"
#include "core/catalog/text_services.h"

namespace quillary::catalog {

namespace {

// The first collection whose stored title equals the trimmed name ignoring case and width, made
// (and arranged) when there is none; none for a blank name.
std::optional<UUID> collectionNamed(Catalog& catalog, std::string_view name) {
    std::string trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty()) return std::nullopt;
    std::string key = foldingCaseAndWidth(trimmed);
    for (const Shelf& shelf : catalog.shelves) {
        if (foldingCaseAndWidth(shelf.title) == key) return shelf.id;
    }
    Shelf made;
    made.id = UUID::random();
    made.title = std::move(trimmed);
    catalog.shelves.push_back(made);
    catalog.normalizeArrangements();
    return made.id;
}

// The colour given for a tag name: the entry written with exactly that name, else the first
// whose name matches it.
std::optional<IconColor> colorForTag(const std::map<std::string, IconColor>& colors, std::string_view name) {
    if (auto exact = colors.find(std::string(name)); exact != colors.end()) return exact->second;
    for (const auto& [tagName, color] : colors) {
        if (BookTag::namesMatch(tagName, name)) return color;
    }
    return std::nullopt;
}

void applyTrimmed(const std::optional<std::string>& value, std::string& field) {
    if (!value) return;
    std::string trimmed = trimmingWhitespaceAndNewlines(*value);
    if (!trimmed.empty()) field = std::move(trimmed);
}

}  // namespace

std::optional<UUID> Catalog::findOrAddCollection(std::string_view name) { return collectionNamed(*this, name); }

void Catalog::applyImportMetadata(const BookImportMetadata& metadata, const UUID& bookID) {
    auto bookPosition = std::find_if(books.begin(), books.end(), [&](const Book& b) { return b.id == bookID; });
    if (bookPosition == books.end()) return;
    const std::size_t position = static_cast<std::size_t>(bookPosition - books.begin());
    {
        Book& book = books.mutate(position);
        applyTrimmed(metadata.title, book.title);
        applyTrimmed(metadata.titleReading, book.titleReading);
        applyTrimmed(metadata.author, book.author);
    }

    // Collections filled by their rule alone are never joined by name.
    std::unordered_set<UUID> onlyMatching;
    for (const Shelf& shelf : shelves) {
        if (shelf.showsOnlyMatching()) onlyMatching.insert(shelf.id);
    }
    std::vector<UUID> collectionIDs;
    for (const std::string& name : metadata.collections) {
        std::optional<UUID> id = collectionNamed(*this, name);
        if (id && !onlyMatching.contains(*id)) collectionIDs.push_back(*id);
    }

    std::vector<UUID> tagIDs;
    for (const std::string& name : metadata.tags) {
        if (std::optional<UUID> id = addTag(name, colorForTag(metadata.tagColors, name))) tagIDs.push_back(*id);
    }

    Book& book = books.mutate(position);
    book.shelfIDs.insert(collectionIDs.begin(), collectionIDs.end());
    book.tagIDs.insert(tagIDs.begin(), tagIDs.end());
    normalizeArrangements();
}

}  // namespace quillary::catalog
