#pragma once

// The ids of the sync documents that carry the catalog: a kind prefix ending in a dot, then one
// identifier, two identifiers joined by a dot, or a fixed word. Identifiers are canonical
// upper-case UUID texts.

#include <optional>
#include <string>
#include <string_view>

#include "base/uuid.h"

namespace quillary::catalog {

inline constexpr std::string_view bookDocumentPrefix = "book.";
inline constexpr std::string_view membershipDocumentPrefix = "membership.";
inline constexpr std::string_view readerDocumentPrefix = "reader.";
inline constexpr std::string_view bookmarkDocumentPrefix = "bookmark.";
inline constexpr std::string_view shelfDocumentPrefix = "shelf.";
inline constexpr std::string_view tagDocumentPrefix = "tag.";
inline constexpr std::string_view arrangementDocumentPrefix = "arrangement.";

// Library-wide preferences; their one field is the order of the collections.
inline constexpr char libraryPreferencesDocumentID[] = "preferences.library";
inline constexpr char collectionOrderFieldName[] = "collectionOrder";
// Reading preferences, written by the library store.
inline constexpr char readerPreferencesDocumentID[] = "preferences.reader";

inline std::string prefixedID(std::string_view prefix, std::string_view rest) {
    std::string id;
    id.reserve(prefix.size() + rest.size());
    id.append(prefix);
    id.append(rest);
    return id;
}

inline std::string bookDocumentID(const UUID& bookID) { return prefixedID(bookDocumentPrefix, bookID.uuidString()); }
inline std::string shelfDocumentID(const UUID& shelfID) {
    return prefixedID(shelfDocumentPrefix, shelfID.uuidString());
}
inline std::string tagDocumentID(const UUID& tagID) { return prefixedID(tagDocumentPrefix, tagID.uuidString()); }

inline std::string membershipDocumentID(const UUID& bookID, const UUID& shelfID) {
    return prefixedID(membershipDocumentPrefix, bookID.uuidString() + "." + shelfID.uuidString());
}

// The reading position of a book on one device.
inline std::string readerDocumentID(const UUID& bookID, std::string_view deviceID) {
    return prefixedID(readerDocumentPrefix, bookID.uuidString() + "." + std::string(deviceID));
}

// The documents of one book that begin with a per-book prefix: "reader." + B + ".", and so on.
inline std::string perBookPrefix(std::string_view prefix, const UUID& bookID) {
    return prefixedID(prefix, bookID.uuidString() + ".");
}

// One bookmark; `bookmarkID` is a fresh random UUID for every bookmark added.
inline std::string bookmarkDocumentID(const UUID& bookID, const UUID& bookmarkID) {
    return prefixedID(bookmarkDocumentPrefix, bookID.uuidString() + "." + bookmarkID.uuidString());
}

// The arrangement of a collection, or of the whole library when there is no collection.
inline std::string arrangementDocumentID(const std::optional<UUID>& shelfID) {
    return prefixedID(arrangementDocumentPrefix, shelfID ? shelfID->uuidString() : std::string("library"));
}

inline bool hasIDPrefix(std::string_view id, std::string_view prefix) { return id.substr(0, prefix.size()) == prefix; }

}  // namespace quillary::catalog
