#pragma once

// The small tag views: a tag's label, the compact line of a book's tags, and the menu that
// switches tags on and off for a set of books.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/menubutton.h>

#include "app/library_views/common/tag_flow.h"
#include "base/async/property.h"
#include "base/uuid.h"
#include "core/catalog/book_tag.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::library_views {

// The tag's name (plain text) after the symbol "tag.fill" in the tag's colour, the secondary
// colour when it has none.
class TagLabel : public Gtk::Box {
public:
    explicit TagLabel(const catalog::BookTag& tag);
};

// The tags of a book in the order given: one line, wrapping.
struct TagLineModel {
    static constexpr double spacing = 10;
    static constexpr double lineSpacing = 2;
    std::vector<catalog::BookTag> tags;

    // The names joined by ", ": the line is one accessibility element.
    std::string accessibilityLabel() const;
};

// A TagFlow of small coloured dots ("circle.fill" at 6 points) and one-line names, in the caption
// font and the secondary style; read out as one element with the model's label.
class TagLine : public TagFlowBox {
public:
    explicit TagLine(TagLineModel model);
    const TagLineModel& model() const { return model_; }

private:
    TagLineModel model_;
};

// What the tag menu shows and does for a set of books. Switching goes through the store's one
// mutation path with Catalog::setTagMembership; books of `ids` the catalog lacks are skipped.
class TagMenuModel {
public:
    TagMenuModel(library_store::LibraryStore& library, std::set<UUID> ids,
                 std::optional<std::function<void()>> manage = std::nullopt);

    struct Toggle {
        catalog::BookTag tag;
        bool on = false;
    };
    // One per tag of Catalog::sortedTags, on only when every listed book in the catalog has it.
    std::vector<Toggle> toggles() const;
    bool hasTag(const UUID& tagID) const;
    // A divider before "Manage Tags…" only when the library has tags (and that item is offered).
    bool showsDivider() const;
    // "Manage Tags…" is left out when the embedder gives no action.
    bool offersManage() const { return manage_.has_value(); }

    void setTag(const UUID& tagID, bool on);
    void manage() const;

    library_store::LibraryStore& library() const { return library_; }

private:
    library_store::LibraryStore& library_;
    std::set<UUID> ids_;
    std::optional<std::function<void()>> manage_;
};

// The menu "Tags" (symbol "tag"): a toggle per tag, then "Manage Tags…" (symbol "tag.circle").
// Rebuilt whenever the catalog changes.
class TagMenu : public Gtk::MenuButton {
public:
    explicit TagMenu(TagMenuModel model);
    const TagMenuModel& model() const { return model_; }
    // The actions behind the items ("tagN" toggles in menu order, "manage"), inserted as "tags".
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

private:
    void rebuild();
    TagMenuModel model_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};

}  // namespace quillary::library_views
