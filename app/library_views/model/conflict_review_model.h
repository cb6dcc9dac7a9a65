#pragma once

// The review of conflicting edits without a display: the conflicts the sync state keeps, grouped
// by record and field, each value in words, and keeping one of them through
// LibraryStore::resolveConflict. The widget is app/library_views/conflict_review_view.h.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/property.h"
#include "base/bytes.h"

namespace quillary::catalog {
struct Catalog;
}
namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// One group of conflicting values: the value a document holds now for one field and the other
// recorded values, without repeats and without the current one; never without candidates.
struct CloudConflictGroup {
    std::string record;  // the sync document's id ("book.<UUID>")
    std::string field;
    Bytes current;                  // JSON bytes
    std::vector<Bytes> candidates;  // JSON bytes, in the order their conflicts were recorded

    // record + "/" + field: the grouping key and the sort key.
    std::string id() const { return record + "/" + field; }

    // The groups of the catalog's sync state (a catalog without one has none), sorted by id in
    // byte order. A group whose record no longer exists, whose document is missing, or whose
    // document lacks the field is left out, and so is one left without candidates.
    static std::vector<CloudConflictGroup> groups(const catalog::Catalog& catalog);

    // Whether the record a document id names is still in the catalog; an id without any piece,
    // and any kind without catalog records, counts as existing.
    static bool recordExists(std::string_view record, const catalog::Catalog& catalog);

    friend bool operator==(const CloudConflictGroup&, const CloudConflictGroup&) = default;
};

// What a value's row shows: a symbol name (a collection's icon) or a text.
struct ConflictValuePreview {
    std::optional<std::string> symbol;
    std::string text;

    friend bool operator==(const ConflictValuePreview&, const ConflictValuePreview&) = default;
};

namespace ConflictReview {

// The group's header: the record's name, " · ", the field's label; the label alone for kinds
// without names (preferences, reader positions).
std::string sectionTitle(const CloudConflictGroup& group, const catalog::Catalog& catalog);
// The title of the first book whose id text is `idText`; "Book" when there is none.
std::string bookTitle(std::string_view idText, const catalog::Catalog& catalog);
// The title of the first collection whose id text is `idText`; "Collection" when there is none.
std::string collectionTitle(std::string_view idText, const catalog::Catalog& catalog);
// One value of the group in words. The bytes are read as JSON, a bare string, number, boolean or
// null allowed at the top level; bytes that do not parse count as a missing value.
std::string valueText(const CloudConflictGroup& group, ByteView value, const catalog::Catalog& catalog);
// "%lld pt" of the size rounded half away from zero; "Original Size" for a size that is not finite
// or does not fit a signed 64-bit integer once rounded.
std::string pointSizeText(double size);
// A collection icon's symbol ("square.stack.3d.up" for a text that names no icon), else the text.
ConflictValuePreview valuePreview(const CloudConflictGroup& group, ByteView value, const catalog::Catalog& catalog);

}  // namespace ConflictReview

// The groups, worked out once per catalog change: panes and the page read them at every redraw.
class ConflictGroupsModel {
public:
    explicit ConflictGroupsModel(library_store::LibraryStore& library);
    ConflictGroupsModel(const ConflictGroupsModel&) = delete;
    ConflictGroupsModel& operator=(const ConflictGroupsModel&) = delete;

    const Property<std::vector<CloudConflictGroup>>& groups() const { return groups_; }

private:
    Property<std::vector<CloudConflictGroup>> groups_;
    Subscription subscription_;
};

// The page: its groups, and a tap that keeps one value. `dismiss` is called when the groups go
// from some to none while the page lives (not when it starts without any).
class ConflictReviewModel {
public:
    ConflictReviewModel(library_store::LibraryStore& library, std::function<void()> dismiss);
    ConflictReviewModel(const ConflictReviewModel&) = delete;
    ConflictReviewModel& operator=(const ConflictReviewModel&) = delete;

    const Property<std::vector<CloudConflictGroup>>& groups() const { return groups_.groups(); }
    const catalog::Catalog& catalog() const;

    // Starts LibraryStore::resolveConflict with the group's record and field and `value` on the
    // main executor; not awaited, not cancelled.
    void keep(const CloudConflictGroup& group, const Bytes& value);

    static std::string title();  // "Conflicting Edits"
    static std::string intro();

private:
    library_store::LibraryStore& library_;
    std::function<void()> dismiss_;
    ConflictGroupsModel groups_;
    bool hadGroups_ = false;
    Subscription subscription_;
};

}  // namespace quillary::library_views
