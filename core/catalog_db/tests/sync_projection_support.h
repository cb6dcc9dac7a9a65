#pragma once

// Catalogs and document readers shared by the tests of the projection, the reader state and the
// rebuilding of the catalog.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/catalog/catalog.h"
#include "core/catalog/tests/catalog_fixtures.h"
#include "core/sync_state/library_sync_state.h"
#include "core/sync_state/sync_document_ids.h"

namespace quillary::catalog::testing {

inline std::set<std::string> fieldNames(const SyncDocument& document) {
    std::set<std::string> names;
    for (const auto& [name, value] : document.fields) names.insert(name);
    return names;
}

// The text of a field's bytes; "<missing>" when the document or field is missing.
inline std::string fieldText(const LibrarySyncState& state, const std::string& documentID, const std::string& field) {
    auto document = state.documents.find(documentID);
    if (document == state.documents.end()) return "<missing>";
    const SyncValue* value = document->second.value(field);
    return value ? std::string(asText(value->data)) : "<missing>";
}

inline std::vector<std::string> documentIDsWithPrefix(const LibrarySyncState& state, std::string_view prefix) {
    std::vector<std::string> ids;
    for (const auto& [id, document] : state.documents) {
        if (hasIDPrefix(id, prefix)) ids.push_back(id);
    }
    return ids;
}

// The (document, field) pairs whose value changed between two states, with the new clocks.
inline std::set<std::pair<std::string, std::string>> changedFields(const LibrarySyncState& before,
                                                                   const LibrarySyncState& after) {
    std::set<std::pair<std::string, std::string>> changed;
    for (const auto& [id, document] : after.documents) {
        auto old = before.documents.find(id);
        for (const auto& [field, value] : document.fields) {
            const SyncValue* oldValue = old == before.documents.end() ? nullptr : old->second.value(field);
            if (!oldValue || *oldValue != value) changed.emplace(id, field);
        }
    }
    return changed;
}

inline std::string quoted(const UUID& id) { return "\"" + id.uuidString() + "\""; }

// A catalog that has been through normalisation, as the catalog operations leave it.
inline Catalog normalized(Catalog catalog) {
    catalog.normalizeArrangements();
    return catalog;
}

}  // namespace quillary::catalog::testing
