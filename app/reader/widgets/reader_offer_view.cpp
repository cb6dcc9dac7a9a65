/*
 * Turns a ReaderOffer value into a capsule of two flat buttons, an accept button with icon and
 * title and a decline button with a symbol alone. The constructor builds the children once, and
 * update() swaps the stored offer and builds them again only when the texts or the symbol differ.
 * The click handlers look up the action in offer_ when clicked, so new actions take effect without
 * new widgets.
 */
#include "app/reader/widgets/reader_offer_view.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/stylecontext.h>

#include "platform/ui/icons.h"
#include "platform/ui/model/texts.h"

namespace quillary::reader {

namespace {

// The capsule on the window's material with its soft shadow; the accept label in the
// subheadline size at medium weight, the decline symbol in the footnote size.
constexpr const char* offerStyle = R"(
.reader-offer { background: alpha(@window_bg_color, 0.92); border-radius: 9999px;
  box-shadow: 0 2px 6px alpha(black, 0.15); margin-left: 16px; margin-right: 16px; }
.reader-offer-accept { padding: 10px 0 10px 14px; font-size: 0.93em; font-weight: 500; }
.reader-offer-decline { min-width: 36px; min-height: 40px; padding: 0; font-size: 0.85em; font-weight: 600; }
)";

void installStyle() {
    // One flag for the whole process: the provider is added to the display, not to a widget, so
    // the first banner styles later ones too.
    static bool installed = false;
    if (installed) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(offerStyle);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// An unknown symbol gives an empty string, which rebuild() takes as "no image".
Glib::ustring iconOf(std::string_view symbol) {
    const auto icon = ui::iconName(symbol);
    return icon ? Glib::ustring(icon->data(), icon->size()) : Glib::ustring();
}

}  // namespace

ReaderOfferView::ReaderOfferView(ReaderOffer offer)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4), offer_(std::move(offer)) {
    installStyle();
    set_name("readerOffer");
    add_css_class("reader-offer");
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::START);
    rebuild();
}

void ReaderOfferView::update(ReaderOffer offer) {
    // Compared before the move, which would leave `offer` without its texts. With the same texts
    // and a new accept action `same` is true, and the next click still runs the new action.
    const bool same = offer == offer_;
    offer_ = std::move(offer);
    if (!same) rebuild();
}

void ReaderOfferView::rebuild() {
    // The constructor's build counts too, so the count is 1 before the first update().
    ++rebuilds_;
    while (Gtk::Widget* child = get_first_child()) remove(*child);

    auto* accept = Gtk::make_managed<Gtk::Button>();
    accept->set_name("readerOffer.accept");
    accept->add_css_class("flat");
    accept->add_css_class("reader-offer-accept");
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    if (const Glib::ustring icon = iconOf(offer_.systemImage); !icon.empty()) {
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(icon);
        content->append(*image);
    }
    auto* title = Gtk::make_managed<Gtk::Label>(ui::text(offer_.title.c_str()));
    title->set_single_line_mode(true);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    content->append(*title);
    accept->set_child(*content);
    // Reads offer_ at the click instead of capturing the action, which update() may have replaced
    // since.
    accept->signal_clicked().connect([this] {
        if (offer_.accept) offer_.accept();
    });
    append(*accept);

    auto* decline = Gtk::make_managed<Gtk::Button>();
    decline->set_name("readerOffer.decline");
    decline->add_css_class("flat");
    decline->add_css_class("dim-label");
    decline->add_css_class("reader-offer-decline");
    decline->set_icon_name(iconOf("xmark"));
    const std::string declineText = ui::text(offer_.declineLabel.c_str());
    decline->set_tooltip_text(declineText);
    // The button shows only a symbol, so a screen reader needs this label; -1 ends the argument
    // list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(decline->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, declineText.c_str(),
                                   -1);
    decline->signal_clicked().connect([this] {
        if (offer_.decline) offer_.decline();
    });
    append(*decline);
}

}  // namespace quillary::reader
