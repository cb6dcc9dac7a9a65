// The small controls of the listing, the details form and the readers: the five-star rating as
// stars, picker and menu, the flag mark and button, the removable filter chip and a stack's title
// in a label. Each control that changes the library calls one store operation through its model
// (app/widgets/model/); the rest is presentation.

#include <giomm/menu.h>
#include <gtkmm/label.h>
#include <pangomm/attributes.h>

#include "app/widgets/control_styles.h"
#include "app/widgets/cover_flag.h"
#include "app/widgets/filter_chip.h"
#include "app/widgets/flag_book_button.h"
#include "app/widgets/flag_mark.h"
#include "app/widgets/rating_menu.h"
#include "app/widgets/rating_picker.h"
#include "app/widgets/rating_stars.h"
#include "app/widgets/stack_title_label.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

// Gives an empty list for a title without a suffix; otherwise shrinks or grows and fades the bytes
// from suffixStart to the end of the text. Pango counts attribute indexes in bytes, as
// std::string::size does, so names with non-ASCII letters need no conversion.
Pango::AttrList stackTitleAttributes(const StackTitle& title) {
    Pango::AttrList list;
    if (!title.suffixStart) return list;
    auto scale = Pango::Attribute::create_attr_scale(stackTitleSuffixScale);
    scale.set_start_index(static_cast<unsigned>(*title.suffixStart));
    scale.set_end_index(static_cast<unsigned>(title.text.size()));
    list.insert(scale);
    // Pango takes alpha as a 16-bit number: an opacity of 0.5 would become 32767.
    auto alpha = Pango::Attribute::create_attr_foreground_alpha(static_cast<guint16>(secondaryOpacity * 65535));
    alpha.set_start_index(static_cast<unsigned>(*title.suffixStart));
    alpha.set_end_index(static_cast<unsigned>(title.text.size()));
    list.insert(alpha);
    return list;
}

void applyStackTitle(const StackTitle& title, Gtk::Label& label) {
    // With markup off, a name such as "A < B" is shown as typed instead of being parsed.
    label.set_use_markup(false);
    label.set_text(title.text);
    Pango::AttrList list = stackTitleAttributes(title);
    // Set even when the list is empty, so that a label reused for a title without a suffix loses
    // the earlier styling.
    label.set_attributes(list);
}

// The constructors that use these classes call this first. The static flag lasts between calls and
// is handed on with each one, so the controls need no record of their own.
void installControlStyles() {
    static bool installed = false;
    ui::installDisplayStyle(installed,
                            ".quillary-orange { color: @orange_3; }\n"
                            ".quillary-dimmed { color: alpha(@window_fg_color, 0.33); }\n"
                            ".quillary-semibold { font-weight: 600; }\n"
                            ".quillary-cover-flag { -gtk-icon-shadow: 0 0.5px 1px rgba(0,0,0,0.25); }\n"
                            ".quillary-filter-chip { padding: 6px 8px 6px 12px; border-radius: 9999px;"
                            " background-color: alpha(currentColor, 0.06); }\n");
}

// The image is managed, so the container it is added to takes over its lifetime and callers must
// not delete it. A symbol with no icon name still yields an image, just without an icon.
Gtk::Image* makeSymbolImage(const std::string& symbol, int pixelSize) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    if (auto icon = ui::iconName(symbol)) image->set_from_icon_name(Glib::ustring(icon->data(), icon->size()));
    image->set_pixel_size(pixelSize);
    return image;
}

namespace {
// The arguments are property and value pairs closed by -1; without that end mark GTK would read
// past them.
void setSmallControlLabel(Gtk::Widget& widget, const std::string& label) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}
// Hides the widget from assistive technology only; it stays visible on screen.
void hideSmallControlChild(Gtk::Widget& widget) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}
}  // namespace

// ---- Rating ----------------------------------------------------------------------------------

RatingStars::RatingStars(RatingStarsModel model)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, static_cast<int>(RatingStarsModel::spacing)), model_(model) {
    installControlStyles();
    set_name("ratingStars");
    set_valign(Gtk::Align::CENTER);
    add_css_class("quillary-orange");
    for (const std::string& symbol : model_.symbols()) {
        auto* star = makeSymbolImage(symbol, static_cast<int>(model_.size));
        // The row carries one label for the whole rating, so the single stars are kept from being
        // read out one by one.
        hideSmallControlChild(*star);
        append(*star);
    }
    setSmallControlLabel(*this, model_.accessibilityLabel());
}

RatingPicker::RatingPicker(RatingPickerModel model)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, static_cast<int>(RatingPickerModel::spacing)), model_(std::move(model)) {
    installControlStyles();
    set_name("ratingPicker");
    set_valign(Gtk::Align::CENTER);
    // Entry i of buttons_ and images_ belongs to star i + 1. The refresh indexes both by the
    // position in the model's stars, so the order and the count of five must match there.
    for (std::int64_t n = 1; n <= 5; ++n) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_name("ratingStar" + std::to_string(n));
        button->add_css_class("flat");
        button->set_size_request(static_cast<int>(RatingPickerModel::starFrame),
                                 static_cast<int>(RatingPickerModel::starFrame));
        // Only a starting symbol: the refresh after the loop sets the real one, with its colour
        // and labels.
        auto* image = makeSymbolImage("star", 20);
        button->set_child(*image);
        // Writes through the binding first and then reads it back, so the stars show what the
        // binding now holds, even if the setter did not take the pressed value.
        button->signal_clicked().connect([this, n] {
            model_.press(n);
            refresh();
        });
        buttons_.push_back(button);
        images_.push_back(image);
        append(*button);
    }
    refresh();
}

// Updates the existing widgets in place, so it can run after each press or outside change without
// rebuilding the row.
void RatingPicker::refresh() {
    const auto stars = model_.stars();
    for (std::size_t i = 0; i < stars.size(); ++i) {
        if (auto icon = ui::iconName(stars[i].symbol))
            images_[i]->set_from_icon_name(Glib::ustring(icon->data(), icon->size()));
        // Both classes set the colour, so the opposite one is taken off before the right one goes
        // on. On the first call there is none to remove, which GTK ignores.
        images_[i]->remove_css_class(stars[i].filled ? "quillary-dimmed" : "quillary-orange");
        images_[i]->add_css_class(stars[i].filled ? "quillary-orange" : "quillary-dimmed");
        setSmallControlLabel(*buttons_[i], stars[i].accessibilityLabel);
        // GTK has no "selected" trait for a button: a pressed state says the same.
        gtk_accessible_update_state(GTK_ACCESSIBLE(buttons_[i]->gobj()), GTK_ACCESSIBLE_STATE_PRESSED,
                                    stars[i].filled ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
    }
    setSmallControlLabel(*this, model_.accessibilityLabel());
    const std::string value = model_.accessibilityValue();
    // The label stays "Rating"; the changing rating text goes into the description.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, value.c_str(), -1);
}

RatingMenu::RatingMenu(RatingMenuModel model) : model_(std::move(model)) {
    set_name("ratingMenu");
    set_label(ui::text("Rating"));
    if (auto icon = ui::iconName("star")) set_icon_name(Glib::ustring(icon->data(), icon->size()));
    set_always_show_arrow(true);
    actions_ = Gio::SimpleActionGroup::create();
    auto menu = Gio::Menu::create();
    auto ratings = Gio::Menu::create();
    for (const RatingMenuModel::Item& item : model_.items()) {
        // The action's name and the menu's reference must agree: rating 3 adds "rate3" and the
        // item points to "rating.rate3", which is found through the group inserted as "rating"
        // below.
        const std::string name = "rate" + std::to_string(item.rating);
        // Copied for the handler, because item refers into a temporary vector that is gone by the
        // time the action runs.
        const std::int64_t rating = item.rating;
        // A boolean state draws the check mark: on only for the current rating.
        actions_->add_action_bool(
            name, [this, rating] { model_.rate(rating); }, item.checked);
        ratings->append(item.title, "rating." + name);
    }
    // The ratings and the clear item are separate sections, which GTK sets apart with a divider.
    menu->append_section(ratings);
    auto clear = Gio::Menu::create();
    auto clearAction = actions_->add_action("clear", [this] { model_.clear(); });
    // Read from the model once, like the check marks above; neither is updated by a later choice
    // in this menu.
    clearAction->set_enabled(model_.clearEnabled());
    clear->append(model_.clearTitle(), "rating.clear");
    menu->append_section(clear);
    insert_action_group("rating", actions_);
    set_menu_model(menu);
}

// ---- Flags -----------------------------------------------------------------------------------

FlagMark::FlagMark(bool flagged, int pointSize) {
    installControlStyles();
    set_name("flagMark");
    if (auto icon = ui::iconName(symbol(flagged))) set_from_icon_name(Glib::ustring(icon->data(), icon->size()));
    set_pixel_size(pointSize);
    add_css_class(flagged ? "quillary-orange" : "quillary-dimmed");
}

// The base constructor has already installed the styles and chosen the flagged symbol and colour;
// this adds the shadow and replaces the widget's name.
CoverFlag::CoverFlag(bool small) : FlagMark(true, small ? smallPointSize : regularPointSize) {
    set_name("coverFlag");
    add_css_class("quillary-cover-flag");
    // Lets pointer events pass to whatever lies beneath the flag.
    set_can_target(false);
    setSmallControlLabel(*this, ui::text("Flagged"));
}

FlagBookButton::FlagBookButton(FlagBookButtonModel model) : model_(std::move(model)) {
    set_name("flagBookButton");
    // A button holds a single child, so the icon and the text share a box. Both are read from the
    // model once, and showing the other state takes a new button.
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    content->append(*makeSymbolImage(model_.symbol(), 16));
    auto* label = Gtk::make_managed<Gtk::Label>();
    ui::setPlainText(*label, model_.title());
    content->append(*label);
    set_child(*content);
    signal_clicked().connect([this] { model_.press(); });
}

FilterChip::FilterChip(Gtk::Widget& content, std::function<void()> remove)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 6), remove_(std::move(remove)) {
    installControlStyles();
    set_name("filterChip");
    set_valign(Gtk::Align::CENTER);
    add_css_class("quillary-filter-chip");
    add_css_class("caption-heading");
    // Only a label can be cut to one line with an ellipsis; any other widget is added as it is.
    if (auto* label = dynamic_cast<Gtk::Label*>(&content)) {
        label->set_lines(1);
        label->set_single_line_mode(true);
        label->set_ellipsize(Pango::EllipsizeMode::END);
    }
    append(content);
    removeButton_ = Gtk::make_managed<Gtk::Button>();
    removeButton_->set_name("removeFilter");
    removeButton_->add_css_class("flat");
    removeButton_->add_css_class("circular");
    removeButton_->add_css_class("dim-label");
    removeButton_->set_child(*makeSymbolImage("xmark.circle.fill", 14));
    removeButton_->set_tooltip_text(ui::text("Remove Filter"));
    // The button shows only an icon, so assistive technology needs the name given here; the
    // tooltip serves pointer users.
    setSmallControlLabel(*removeButton_, ui::text("Remove Filter"));
    removeButton_->signal_clicked().connect([this] {
        // An empty callback leaves the button without effect, where calling it would throw.
        if (remove_) remove_();
    });
    append(*removeButton_);
}

}  // namespace quillary::shell
