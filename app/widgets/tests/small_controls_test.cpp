/*
 * Checks the controls for ratings, flags, stack titles and filter chips at two levels. Models and
 * text functions are compared with literal values, then GTK widgets, mostly built from those
 * models, are read back through icon names, CSS classes, accessible properties and action states,
 * and fired by signals or actions. Tests that change a library use StoreControls, which supplies
 * three books and finds them again by id after a change. Those tests make their changes inside
 * onMain, except the one that fires controls outside any job and then runs main_ itself. Each test
 * that builds a widget calls useDisplay before it does so.
 */
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <functional>

#include "app/library_store/tests/store_fixture.h"
#include "app/widgets/cover_flag.h"
#include "app/widgets/filter_chip.h"
#include "app/widgets/flag_book_button.h"
#include "app/widgets/flag_mark.h"
#include "app/widgets/model/cover_face.h"
#include "app/widgets/model/flag_book_button_model.h"
#include "app/widgets/model/rating_menu_model.h"
#include "app/widgets/model/rating_picker_model.h"
#include "app/widgets/model/rating_stars_model.h"
#include "app/widgets/model/rating_texts.h"
#include "app/widgets/model/stack_title.h"
#include "app/widgets/model/tag_flow.h"
#include "app/widgets/rating_menu.h"
#include "app/widgets/rating_picker.h"
#include "app/widgets/rating_stars.h"
#include "app/widgets/stack_title_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/testing/ui_test_support.h"

namespace quillary::shell {
namespace {

using library_store::testing::bookUUID;
using library_store::testing::makeBook;

// Rating 1 is the edge case in both functions, since it alone takes the singular "Star"; 0 has a
// text of its own instead of "0 Stars".
TEST(ControlTexts, RatingTextsFromNotRatedToFiveStars) {
    const std::vector<std::pair<std::int64_t, std::string>> cases{{0, "Not Rated"}, {1, "1 Star"}, {2, "2 Stars"},
                                                                  {3, "3 Stars"},   {4, "4 Stars"}, {5, "5 Stars"}};
    for (const auto& [rating, text] : cases) EXPECT_EQ(ratingText(rating), text) << rating;
    EXPECT_EQ(ratingFilterText(3), "3 Stars or More");
    EXPECT_EQ(ratingFilterText(1), "1 Star or More");
}

TEST(ControlTexts, StackTitleStylesOnlyTheSuffixAndNeverReadsMarkup) {
    const StackTitle own = stackTitle("<b>Comics</b> & more", false);
    EXPECT_EQ(own.text, "<b>Comics</b> & more");
    // Without the suffix the text is the name unchanged and there is no start offset, which is
    // what leaves the attribute list empty.
    EXPECT_FALSE(own.suffixStart);
    EXPECT_TRUE(stackTitleAttributes(own).get_attributes().empty());

    const StackTitle byDefault = stackTitle("Beta", true);
    EXPECT_EQ(byDefault.text, "Beta and more...");
    ASSERT_TRUE(byDefault.suffixStart);
    // The offset is the byte length of the name: "Beta" takes bytes 0 to 3, so the suffix starts
    // at 4 and runs to the end of the 16-byte text.
    EXPECT_EQ(*byDefault.suffixStart, 4u);
    const auto attributes = stackTitleAttributes(byDefault).get_attributes();
    // Exactly two attributes, together with both flags being set below, means one scale and one
    // alpha attribute and nothing else. A third attribute would change the suffix's look without
    // failing the loop's checks.
    ASSERT_EQ(attributes.size(), 2u);
    bool scaled = false;
    bool dimmed = false;
    for (const Pango::Attribute& attribute : attributes) {
        EXPECT_EQ(attribute.get_start_index(), 4u) << "the name itself keeps the title's style";
        EXPECT_EQ(attribute.get_end_index(), byDefault.text.size());
        if (attribute.get_type() == Pango::AttrType::SCALE_FACTOR) {
            scaled = true;
            // Pango keeps the scale in the float variant of an attribute, and its accessor takes a
            // non-const pointer, hence the const_cast; the attribute is only read.
            EXPECT_DOUBLE_EQ(pango_attribute_as_float(const_cast<PangoAttribute*>(attribute.gobj()))->value,
                             stackTitleSuffixScale);
        }
        if (attribute.get_type() == Pango::AttrType::FOREGROUND_ALPHA) dimmed = true;
    }
    EXPECT_TRUE(scaled);
    EXPECT_TRUE(dimmed);
    // A multi-byte name: the suffix starts after its bytes.
    EXPECT_EQ(*stackTitle("あい", true).suffixStart, std::string("あい").size());

    ui::testing::useDisplay();
    Gtk::Label label;
    applyStackTitle(stackTitle("<i>x</i>", true), label);
    // Were the name parsed as markup, the tags would vanish from get_text() and leave "x and
    // more...". Finding them intact shows the name was set as plain text.
    EXPECT_EQ(std::string(label.get_text()), "<i>x</i> and more...");
    EXPECT_FALSE(label.get_use_markup());
}

// The reduction depends on order: an empty value before the first frame does not take its place,
// and neither a later frame nor a later empty value replaces or clears the one already held.
TEST(CoverFace, TheFirstPublishedFaceWins) {
    using library_views::FlowFrame;
    CoverFaceKey::Value value = CoverFaceKey::defaultValue();
    EXPECT_FALSE(value);
    CoverFaceKey::reduce(value, std::nullopt);
    EXPECT_FALSE(value);
    CoverFaceKey::reduce(value, FlowFrame{1, 2, 3, 4});
    CoverFaceKey::reduce(value, FlowFrame{9, 9, 9, 9});
    CoverFaceKey::reduce(value, std::nullopt);
    EXPECT_EQ(value, (CoverFaceKey::Value{FlowFrame{1, 2, 3, 4}}));
}

TEST(RatingControls, StarsAndPickerAtThree) {
    EXPECT_EQ((RatingStarsModel{0, 10}).symbols(), std::vector<std::string>(5, "star"));
    EXPECT_EQ((RatingStarsModel{5, 10}).symbols(), std::vector<std::string>(5, "star.fill"));
    // Stars fill from the left up to the rating, so 2 gives two filled symbols and three outlined
    // ones, five in all whatever the rating.
    EXPECT_EQ((RatingStarsModel{2, 10}).symbols(),
              (std::vector<std::string>{"star.fill", "star.fill", "star", "star", "star"}));
    EXPECT_EQ((RatingStarsModel{2, 10}).accessibilityLabel(), "2 Stars");

    // Pressing star 3 at 3 clears; 5 sets 5; 1 sets 1.
    const std::vector<std::pair<std::int64_t, std::int64_t>> presses{{3, 0}, {5, 5}, {1, 1}};
    for (const auto& [star, expected] : presses) {
        // Each press starts from a fresh rating of 3 and a new picker, so the cases do not build
        // on one another. The picker reaches the rating only through the two closures, which is
        // why the result can be read from the local variable.
        std::int64_t rating = 3;
        RatingPickerModel picker([&] { return rating; }, [&](std::int64_t value) { rating = value; });
        const auto stars = picker.stars();
        ASSERT_EQ(stars.size(), 5u);
        // Indexes are zero-based: stars[2] is star 3, the last one filled at a rating of 3, and
        // stars[3] is star 4, the first one left as an outline.
        EXPECT_TRUE(stars[2].filled);
        EXPECT_FALSE(stars[3].filled);
        EXPECT_EQ(stars[3].symbol, "star");
        EXPECT_EQ(stars[0].accessibilityLabel, "1 Star");
        EXPECT_EQ(picker.accessibilityLabel(), "Rating");
        EXPECT_EQ(picker.accessibilityValue(), "3 Stars");
        picker.press(star);
        EXPECT_EQ(rating, expected) << "star " << star;
    }
}

TEST(RatingControls, TheWidgetsShowTheirModels) {
    ui::testing::useDisplay();
    auto* stars = Gtk::make_managed<RatingStars>(RatingStarsModel{4, 10});
    Gtk::Window window;
    window.set_child(*stars);
    // The GTK check returns null when the property matches and a string describing the actual
    // value when it does not, so null is the passing result.
    EXPECT_EQ(
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(stars->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "4 Stars"),
        nullptr);
    int filled = 0;
    // Walks the direct children, each of which has to be a Gtk::Image for the cast to hold. Both
    // names go through the icon table, so the count does not depend on what the platform calls the
    // icon.
    for (Gtk::Widget* child = stars->get_first_child(); child; child = child->get_next_sibling())
        if (std::string(dynamic_cast<Gtk::Image*>(child)->get_icon_name()) == std::string(*ui::iconName("star.fill")))
            ++filled;
    EXPECT_EQ(filled, 4);

    // Declared before the window that owns the picker, so it is destroyed after it; the picker's
    // closures refer to this variable.
    std::int64_t rating = 3;
    auto* picker = Gtk::make_managed<RatingPicker>(
        RatingPickerModel([&] { return rating; }, [&](std::int64_t value) { rating = value; }));
    Gtk::Window second;
    second.set_child(*picker);
    auto* star3 = dynamic_cast<Gtk::Button*>(ui::testing::findByName(*picker, "ratingStar3"));
    ASSERT_TRUE(star3);
    EXPECT_TRUE(gtk_test_accessible_has_state(GTK_ACCESSIBLE(star3->gobj()), GTK_ACCESSIBLE_STATE_PRESSED));
    g_signal_emit_by_name(star3->gobj(), "clicked");
    EXPECT_EQ(rating, 0);
    // The icon is read after the click, so this also proves that the picker redraws itself once
    // the rating changes. Star 3 was the current rating, so the click clears it to 0 and the star
    // turns to a dimmed outline.
    auto* image = dynamic_cast<Gtk::Image*>(star3->get_child());
    EXPECT_EQ(std::string(image->get_icon_name()), std::string(*ui::iconName("star")));
    EXPECT_TRUE(image->has_css_class("quillary-dimmed"));
}

class StoreControls : public library_store::testing::StoreFixture {
protected:
    // Gives each book a distinct starting state: book 1 has two stars, book 2 is flagged, and book
    // 3 has neither, so it can show that a change did not spread.
    catalog::Catalog controlsLibrary() {
        catalog::Catalog library;
        library.books = {makeBook(1), makeBook(2), makeBook(3)};
        library.books[0].rating = 2;
        library.books[1].isFlagged = true;
        return library;
    }
    // Searches the store's catalogue on every call, so each check sees the state after the latest
    // change. An unknown id throws, since there is no book to return a reference to.
    const catalog::Book& controlsBook(library_store::LibraryStore& store, int n) {
        for (const catalog::Book& book : store.catalog().books)
            if (book.id == bookUUID(n)) return book;
        throw std::logic_error("no such book");
    }
};

TEST_F(StoreControls, TheRatingMenuWithCurrentNoneZeroAndFour) {
    auto& store = readyStore(controlsLibrary());
    struct Case {
        std::optional<std::int64_t> current;
        std::optional<std::int64_t> checked;
        bool clearEnabled;
    };
    // The current rating is what the caller passes, not what the store holds: book 1 has two stars
    // there, yet no case checks item 2. With no current rating nothing is checked but clearing
    // stays possible; at 0 nothing is checked and there is nothing to clear.
    for (const Case& c : {Case{std::nullopt, std::nullopt, true}, Case{0, std::nullopt, false}, Case{4, 4, true}}) {
        RatingMenuModel menu(store, {bookUUID(1)}, c.current);
        const auto items = menu.items();
        ASSERT_EQ(items.size(), 5u);
        for (const auto& item : items) {
            // An empty optional compares unequal to any number, so the first two cases expect all
            // five items unchecked.
            EXPECT_EQ(item.checked, c.checked == item.rating) << item.rating;
            EXPECT_EQ(item.title, ratingText(item.rating));
        }
        EXPECT_EQ(menu.clearEnabled(), c.clearEnabled);
        EXPECT_EQ(menu.clearTitle(), "Clear Rating");
    }
    RatingMenuModel both(store, {bookUUID(1), bookUUID(2)}, std::nullopt);
    // The store has to be changed from a job of the main executor, so the model is called inside
    // onMain. One call rates both listed books, and book 3 stays at 0.
    onMain([&] { both.rate(4); });
    EXPECT_EQ(controlsBook(store, 1).rating, 4);
    EXPECT_EQ(controlsBook(store, 2).rating, 4);
    EXPECT_EQ(controlsBook(store, 3).rating, 0);
    onMain([&] { both.clear(); });
    EXPECT_EQ(controlsBook(store, 1).rating, 0);
    EXPECT_EQ(controlsBook(store, 2).rating, 0);
}

TEST_F(StoreControls, TheRatingMenuWidgetChecksTheCurrentRatingAndRates) {
    ui::testing::useDisplay();
    auto& store = readyStore(controlsLibrary());
    auto menu = std::make_unique<RatingMenu>(RatingMenuModel(store, {bookUUID(3)}, 4));
    GActionGroup* group = G_ACTION_GROUP(menu->actions()->gobj());
    for (int n = 1; n <= 5; ++n) {
        // Inside the group the action is plain "rate1" to "rate5"; the "rating." prefix is needed
        // only when activating through the widget. The returned state is a reference owned by the
        // caller, hence the unref below.
        GVariant* state = g_action_group_get_action_state(group, ("rate" + std::to_string(n)).c_str());
        ASSERT_TRUE(state);
        EXPECT_EQ(g_variant_get_boolean(state), n == 4) << n;
        g_variant_unref(state);
    }
    EXPECT_TRUE(g_action_group_get_action_enabled(group, "clear"));
    onMain([&] { gtk_widget_activate_action(GTK_WIDGET(menu->gobj()), "rating.rate2", nullptr); });
    EXPECT_EQ(controlsBook(store, 3).rating, 2);
    auto zero = std::make_unique<RatingMenu>(RatingMenuModel(store, {bookUUID(3)}, 0));
    EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(zero->actions()->gobj()), "clear"));
}

TEST_F(StoreControls, TheFlagButtonChangesOnlyItsBook) {
    ui::testing::useDisplay();
    auto& store = readyStore(controlsLibrary());
    FlagBookButtonModel unflagged(store, bookUUID(1), false);
    EXPECT_EQ(unflagged.title(), "Flag Book");
    EXPECT_EQ(unflagged.symbol(), "flag");
    FlagBookButtonModel flagged(store, bookUUID(2), true);
    EXPECT_EQ(flagged.title(), "Remove Flag");
    EXPECT_EQ(flagged.symbol(), "flag.slash");

    const auto before = store.revision().get();
    onMain([&] { unflagged.press(); });
    EXPECT_TRUE(controlsBook(store, 1).isFlagged);
    EXPECT_TRUE(controlsBook(store, 2).isFlagged);
    EXPECT_FALSE(controlsBook(store, 3).isFlagged);
    EXPECT_GT(store.revision().get(), before) << "through the store's mutation path";

    auto* button = Gtk::make_managed<FlagBookButton>(FlagBookButtonModel(store, bookUUID(2), true));
    Gtk::Window window;
    window.set_child(*button);
    onMain([&] { g_signal_emit_by_name(button->gobj(), "clicked"); });
    // Book 1 keeps the flag it got from the model above while the click takes the flag off book 2,
    // so both directions are shown to leave the other books alone.
    EXPECT_TRUE(controlsBook(store, 1).isFlagged);
    EXPECT_FALSE(controlsBook(store, 2).isFlagged);
    EXPECT_FALSE(controlsBook(store, 3).isFlagged);
}

// GTK runs a menu's actions and a button's clicks on the main thread but outside any job of the
// main executor, where the store stops the program: each control that changes the library, fired
// as a person would, still reaches the store.
TEST_F(StoreControls, EachStoreControlActsWhenGtkFiresItOutsideAnyJob) {
    ui::testing::useDisplay();
    auto& store = readyStore(controlsLibrary());
    const auto activate = [](const char* action) {
        // The closure keeps only the pointer to the action name, so the name must outlive it; the
        // string literals passed below do.
        return [action](Gtk::Widget& widget) { gtk_widget_activate_action(widget.gobj(), action, nullptr); };
    };
    const auto click = [](Gtk::Widget& widget) { g_signal_emit_by_name(widget.gobj(), "clicked"); };
    struct Case {
        const char* what;
        std::function<Gtk::Widget*()> make;
        std::function<void(Gtk::Widget&)> fire;
        std::function<bool()> done;
    };
    // The cases share one store and run in order, so each must be unfulfilled before it fires.
    // Book 3 goes from 0 to 2 stars, book 1 from 2 to 0, book 3 gains a flag and book 2 loses one,
    // and no case undoes or anticipates another.
    const Case cases[] = {
        {"Rating: two stars",
         [&] { return Gtk::make_managed<RatingMenu>(RatingMenuModel(store, {bookUUID(3)}, std::nullopt)); },
         activate("rating.rate2"), [&] { return controlsBook(store, 3).rating == 2; }},
        {"Rating: Clear Rating", [&] { return Gtk::make_managed<RatingMenu>(RatingMenuModel(store, {bookUUID(1)}, 2)); },
         activate("rating.clear"), [&] { return controlsBook(store, 1).rating == 0; }},
        {"Flag Book", [&] { return Gtk::make_managed<FlagBookButton>(FlagBookButtonModel(store, bookUUID(3), false)); },
         click, [&] { return controlsBook(store, 3).isFlagged; }},
        {"Remove Flag", [&] { return Gtk::make_managed<FlagBookButton>(FlagBookButtonModel(store, bookUUID(2), true)); },
         click, [&] { return !controlsBook(store, 2).isFlagged; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gtk::Window window;
        Gtk::Widget* control = c.make();
        window.set_child(*control);
        // Guards the premise of the test: were a job current here, the control would reach the
        // store even without arranging for a job itself.
        ASSERT_EQ(Executor::current(), nullptr);
        c.fire(*control);
        // Runs whatever the control queued on the main executor, so that the change has happened
        // before it is checked.
        main_.runReady();
        EXPECT_TRUE(c.done());
    }
    EXPECT_EQ(ui::testing::loggedProblems(), 0);
}

TEST(FlagControls, MarksAndChips) {
    ui::testing::useDisplay();
    FlagMark on(true, 12);
    EXPECT_EQ(std::string(on.get_icon_name()), std::string(*ui::iconName("flag.fill")));
    EXPECT_TRUE(on.has_css_class("quillary-orange"));
    FlagMark off(false, 12);
    EXPECT_EQ(std::string(off.get_icon_name()), std::string(*ui::iconName("flag")));
    EXPECT_TRUE(off.has_css_class("quillary-dimmed"));
    CoverFlag small(true);
    EXPECT_EQ(small.get_pixel_size(), CoverFlag::smallPointSize);
    // A widget that cannot be a target lets pointer events through, so a click on the flag reaches
    // whatever lies beneath it.
    EXPECT_FALSE(small.get_can_target());
    EXPECT_EQ(
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(small.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Flagged"),
        nullptr);

    int removed = 0;
    auto* content = Gtk::make_managed<Gtk::Label>("3 Stars or More");
    auto* chip = Gtk::make_managed<FilterChip>(*content, [&] { ++removed; });
    Gtk::Window window;
    window.set_child(*chip);
    // Compares addresses: the widget found by name must be the very button the accessor returns,
    // so the click below fires the one a person would use.
    EXPECT_EQ(ui::testing::findByName(*chip, "removeFilter"), &chip->removeButton());
    g_signal_emit_by_name(chip->removeButton().gobj(), "clicked");
    EXPECT_EQ(removed, 1);
    // A GTK label has no line limit by default (-1), so a value of 1 shows that the chip set the
    // limit on the content it was given.
    EXPECT_EQ(content->get_lines(), 1);
}

}  // namespace
}  // namespace quillary::shell
