#pragma once

// The JSON fields of the sync state's scalar parts, declared once for every record that holds
// them under the same member names: the whole LibrarySyncState, and the catalog database's header
// and chunk-collection rows. Include in .cpp files only (it brings in the JSON library).

#include "base/json_fields.h"

namespace quillary::catalog::syncFields {

// The device, its counter and the cloud binding.
template <class Record>
constexpr auto identity() {
    namespace field = json::field;
    return json::fields(field::required("version", &Record::version), field::required("enabled", &Record::enabled),
                        field::required("deviceID", &Record::deviceID), field::required("counter", &Record::counter),
                        field::optional("accountID", &Record::accountID),
                        field::optional("boundScopeID", &Record::boundScopeID));
}

// When sync last succeeded and whether the catalog still has to be projected into documents.
template <class Record>
constexpr auto progress() {
    namespace field = json::field;
    return json::fields(field::optional("lastSuccess", &Record::lastSuccess),
                        field::optional("needsProjection", &Record::needsProjection));
}

// The chunk garbage collection's bookkeeping.
template <class Record>
constexpr auto chunkCollection() {
    namespace field = json::field;
    return json::fields(field::optional("unreferencedSince", &Record::unreferencedSince),
                        field::optional("collectedChunks", &Record::collectedChunks));
}

}  // namespace quillary::catalog::syncFields
