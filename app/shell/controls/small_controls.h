#pragma once

// The small controls of the listing, the details form and the readers: the five-star rating as
// stars, picker and menu, the flag mark and button, the removable filter chip, the rating and
// stack-title texts, and the preference through which a cover publishes its face. Each control
// that changes the library calls one store operation; the rest is presentation. Every widget is a
// thin view over a model that tests drive without a display.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <pangomm/attrlist.h>

#include "app/library_views/common/tag_flow.h"
#include "base/uuid.h"

namespace quillary::library_store {
class LibraryStore;
}

namespace quillary::shell {

// ---- Texts ---------------------------------------------------------------------------------

// "Not Rated" for 0, otherwise "%lld Stars" with n; localized when called.
std::string ratingText(std::int64_t rating);
// "%lld Stars or More" with n: the label of a rating filter.
std::string ratingFilterText(std::int64_t rating);

// A stack's title: the name as plain text, and for a default name a space and "and more..." in
// the subheadline size and the secondary colour. The name is never read as markup.
struct StackTitle {
    std::string text;                        // the name, or the name, a space and the suffix
    std::optional<std::size_t> suffixStart;  // byte offset of the styled suffix (the space included)

    // Pango attributes of the styled suffix (none without one).
    Pango::AttrList attributes() const;
    // Sets text and attributes on a label; markup stays off.
    void applyTo(Gtk::Label& label) const;
};
StackTitle stackTitle(const std::string& name, bool namedByDefault);

// The suffix's look: subheadline against body, and the secondary colour's opacity.
inline constexpr double stackTitleSuffixScale = 0.85;
inline constexpr double secondaryOpacity = 0.55;
// The dimmed colour: the secondary colour at 0.6 (an unflagged flag, the picker's empty stars).
inline constexpr double dimmedOpacity = 0.6;

// ---- Cover face ----------------------------------------------------------------------------

// The bounds of a drawn cover face, published by the cover views so that an embedding view can
// pin a flag or finished mark to the face's corner. Several faces in one container: the first
// published wins.
struct CoverFaceKey {
    using Value = std::optional<library_views::FlowFrame>;
    static Value defaultValue() { return std::nullopt; }
    // Keeps `value` when present, otherwise takes `next`.
    static void reduce(Value& value, const Value& next) {
        if (!value) value = next;
    }
};

// ---- Rating ----------------------------------------------------------------------------------

// Five stars for positions 1…5: "star.fill" up to the rating, "star" after it.
struct RatingStarsModel {
    std::int64_t rating = 0;
    double size = 10;  // points
    static constexpr double spacing = 1;

    std::vector<std::string> symbols() const;
    // The stars are one element, read as ratingText.
    std::string accessibilityLabel() const { return ratingText(rating); }
};

// Read-only stars in orange, semibold at the model's size.
class RatingStars : public Gtk::Box {
public:
    explicit RatingStars(RatingStarsModel model);
    const RatingStarsModel& model() const { return model_; }

private:
    RatingStarsModel model_;
};

// Editable stars over a binding: pressing the highest filled star clears the rating.
class RatingPickerModel {
public:
    static constexpr double spacing = 4;
    static constexpr double starFrame = 32;  // points, hit-testable over the whole frame

    RatingPickerModel(std::function<std::int64_t()> get, std::function<void(std::int64_t)> set)
        : get_(std::move(get)), set_(std::move(set)) {}

    std::int64_t rating() const { return get_(); }
    struct Star {
        std::int64_t n = 0;
        std::string symbol;   // "star.fill" (orange) or "star" (dimmed)
        bool filled = false;  // also the accessibility trait "selected"
        std::string accessibilityLabel;
    };
    std::vector<Star> stars() const;
    // The element "Rating" with ratingText of the current rating as its value.
    std::string accessibilityLabel() const;
    std::string accessibilityValue() const { return ratingText(rating()); }
    // n when the rating is not n, else 0.
    void press(std::int64_t n);

private:
    std::function<std::int64_t()> get_;
    std::function<void(std::int64_t)> set_;
};

class RatingPicker : public Gtk::Box {
public:
    explicit RatingPicker(RatingPickerModel model);
    RatingPickerModel& model() { return model_; }
    // Shows the binding's current value again (after a change from elsewhere).
    void refresh();

private:
    RatingPickerModel model_;
    std::vector<Gtk::Button*> buttons_;
    std::vector<Gtk::Image*> images_;
};

// The menu "Rating" (symbol "star") that rates a set of books through the store.
class RatingMenuModel {
public:
    RatingMenuModel(library_store::LibraryStore& library, std::set<UUID> ids, std::optional<std::int64_t> current)
        : library_(library), ids_(std::move(ids)), current_(current) {}

    struct Item {
        std::string title;  // ratingText(n)
        std::int64_t rating = 0;
        bool checked = false;  // the "checkmark" on current
    };
    // The five ratings 1…5, then (after a divider) "Clear Rating".
    std::vector<Item> items() const;
    std::string clearTitle() const;
    // Disabled exactly when current is present and 0.
    bool clearEnabled() const { return !(current_ && *current_ == 0); }

    // LibraryStore::setBooksRating with the ids.
    void rate(std::int64_t rating);
    void clear() { rate(0); }

private:
    library_store::LibraryStore& library_;
    std::set<UUID> ids_;
    std::optional<std::int64_t> current_;
};

class RatingMenu : public Gtk::MenuButton {
public:
    explicit RatingMenu(RatingMenuModel model);
    const RatingMenuModel& model() const { return model_; }
    // "rateN" (stateful: checked on current) and "clear", inserted as "rating".
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }

private:
    RatingMenuModel model_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
};

// ---- Flags -----------------------------------------------------------------------------------

// "flag.fill" in orange when flagged, else "flag" dimmed.
class FlagMark : public Gtk::Image {
public:
    FlagMark(bool flagged, int pointSize);
    static std::string symbol(bool flagged) { return flagged ? "flag.fill" : "flag"; }
};

// The flag on a flagged book's cover: 10-point semibold when small, subheadline otherwise, with a
// soft shadow; it takes no clicks and reads out as "Flagged".
class CoverFlag : public FlagMark {
public:
    explicit CoverFlag(bool small);
    static constexpr int smallPointSize = 10;
    static constexpr int regularPointSize = 13;  // the subheadline
};

// "Remove Flag" / "Flag Book"; pressing it flags or unflags the one book through the store.
class FlagBookButtonModel {
public:
    FlagBookButtonModel(library_store::LibraryStore& library, UUID bookID, bool flagged)
        : library_(library), bookID_(bookID), flagged_(flagged) {}

    std::string title() const;  // localized when asked
    std::string symbol() const { return flagged_ ? "flag.slash" : "flag"; }
    // LibraryStore::setBooksFlagged({bookID}, !flagged).
    void press();

private:
    library_store::LibraryStore& library_;
    UUID bookID_;
    bool flagged_;
};

class FlagBookButton : public Gtk::Button {
public:
    explicit FlagBookButton(FlagBookButtonModel model);

private:
    FlagBookButtonModel model_;
};

// One chip of the active-filter bar: the content, then the borderless "Remove Filter" button
// ("xmark.circle.fill") that runs `remove`. Padding 12 leading, 8 trailing, 6 above and below, on
// a capsule of the quaternary fill.
class FilterChip : public Gtk::Box {
public:
    FilterChip(Gtk::Widget& content, std::function<void()> remove);
    Gtk::Button& removeButton() { return *removeButton_; }

private:
    std::function<void()> remove_;
    Gtk::Button* removeButton_ = nullptr;
};

// A themed image of a symbol at a pixel size; empty for a symbol without an icon.
Gtk::Image* makeSymbolImage(const std::string& symbol, int pixelSize);
// The controls' colours (orange, dimmed, the chip's capsule), installed once per display.
void installControlStyles();

}  // namespace quillary::shell
