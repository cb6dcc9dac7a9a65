/*
 * Turns section buttons into scrolls of the listing. A click runs an animation towards the
 * header's known or estimated place, and scrollToSection skips the animation; both end in settle,
 * which corrects the position frame by frame as rows get measured. The animation and the settling
 * write the same adjustment, so starting one first ends the other's running animation or waiting
 * tick. Idle callbacks hold a weak pointer to alive_ and do nothing once the bar is gone.
 */
#include "app/shell/listing/view/listing_jump_bar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "platform/ui/animations.h"
#include "platform/ui/texts.h"

namespace quillary::shell {
namespace {

using M = ListingBodyMetrics;

int jumpBarPoints(double value) { return static_cast<int>(std::lround(value)); }

// Settling takes one try per frame, so this is about a second at 60 frames per second.
constexpr int settleTries = 60;
constexpr int settlePriority = Glib::PRIORITY_HIGH_IDLE;

}  // namespace

ListingJumpBar::ListingJumpBar(Gtk::ScrolledWindow& scroller, JumpBarRows rows,
                               std::function<void(const std::string&)> jumped)
    : listScroller_(scroller), rows_(std::move(rows)), jumped_(std::move(jumped)) {
    scroller_.set_name("jumpBar");
    // EXTERNAL lets a long bar scroll without showing a scrollbar.
    scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::EXTERNAL);
    scroller_.set_size_request(jumpBarPoints(M::jumpBarWidth), -1);
    scroller_.set_margin_end(jumpBarPoints(M::jumpBarTrailingMargin));
    scroller_.set_valign(Gtk::Align::CENTER);
    // The bar is as tall as its buttons while they fit, and is centred beside the rows.
    scroller_.set_propagate_natural_height(true);
    buttons_.set_halign(Gtk::Align::CENTER);
    scroller_.set_child(buttons_);
    scroller_.set_visible(false);
}

ListingJumpBar::~ListingJumpBar() {
    // Expires the weak pointers first, so idles already queued return without touching the bar.
    // The tick callback has no such check before it writes settleTick_, so stop must remove it.
    alive_.reset();
    stop();
}

void ListingJumpBar::stop() {
    stopSettling();
    jump_.reset();
}

void ListingJumpBar::rebuild(const std::vector<ReadingSection>& sections) {
    std::vector<std::string> ids;
    for (const ReadingSection& section : sections) ids.push_back(section.id);
    // Only the ids and their order count: sections whose books changed keep their buttons, and
    // with them any keyboard focus.
    if (ids == sections_) return;
    sections_ = ids;
    while (Gtk::Widget* child = buttons_.get_first_child()) buttons_.remove(*child);
    for (const JumpButton& model : jumpButtons(sections)) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_name("jump-" + model.sectionID);
        auto* label = Gtk::make_managed<Gtk::Label>();
        ui::setPlainText(*label, model.label);
        label->add_css_class("caption-heading");
        label->add_css_class("accent");
        button->set_child(*label);
        button->add_css_class("flat");
        button->add_css_class("jump-button");
        button->set_size_request(jumpBarPoints(M::jumpButtonWidth), jumpBarPoints(M::jumpButtonHeight));
        const std::string accessible = ui::format(ui::text("Jump to %@"), {model.sectionID});
        // Gives assistive technology the whole phrase instead of the short label; the -1 ends the
        // variadic list.
        gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       accessible.c_str(), -1);
        button->set_tooltip_text(accessible);
        // Copied for the handler, since the model is gone after the loop.
        const std::string id = model.sectionID;
        button->signal_clicked().connect([this, id] { jumpToSection(id); });
        buttons_.append(*button);
    }
}

void ListingJumpBar::stopSettling() {
    if (settleTick_ != 0 && listScroller_.gobj()) listScroller_.remove_tick_callback(settleTick_);
    settleTick_ = 0;
}

void ListingJumpBar::scrollToSection(const std::string& sectionID) {
    const std::optional<std::size_t> position = rows_.headerRow(sectionID);
    // An unknown section changes nothing, and a jump on its way carries on.
    if (!position) return;
    jump_.reset();
    settle(*position, sectionID, 0);
}

void ListingJumpBar::jumpToSection(const std::string& sectionID) {
    const std::optional<std::size_t> position = rows_.headerRow(sectionID);
    if (!position) return;
    Glib::RefPtr<Gtk::Adjustment> adjustment = listScroller_.get_vadjustment();
    const double from = adjustment->get_value();
    // Where the header stands when it is on screen; else where GTK's estimate puts it.
    double to = from;
    const std::size_t count = rows_.count();
    // A bound row's top is relative to the viewport: at scroll position 400 with the header 150
    // below the top, the target is 550.
    if (const std::optional<double> top = rows_.rowTop(*position)) {
        to = from + *top;
    } else if (count > 0) {
        // Takes all rows as equally tall: row 30 of 120 in a list 10000 high gives 2500. settle
        // makes up for the error.
        to = adjustment->get_upper() * static_cast<double>(*position) / static_cast<double>(count);
    }
    // A header near the end cannot reach the top: with an upper of 3000 and a page of 800 the
    // target stops at 2200.
    to = std::clamp(to, adjustment->get_lower(), adjustment->get_upper() - adjustment->get_page_size());
    stopSettling();
    jump_ = ui::Animation::timed(
        listScroller_, from, to, M::jumpDuration, ui::Easing::easeInOut,
        {[adjustment](double value) { adjustment->set_value(value); },
         [this, alive = std::weak_ptr<bool>(alive_), position = *position, sectionID] {
             // Rows measured on the way move the estimate: the last steps put the header exactly.
             Glib::signal_idle().connect_once(
                 [this, alive, position, sectionID] {
                     if (alive.lock()) settle(position, sectionID, 0);
                 },
                 settlePriority);
         }});
    jump_->play();
}

// Moves by what separates the header from the top until it stands there (rows measured on the
// way change the estimate), a frame at a time. Each step runs once the frame that placed the rows
// has been laid out: above the idle priority, which slow frames on a busy machine can starve, and
// with tries enough for the many frames rows take to be measured there.
void ListingJumpBar::settle(std::size_t position, const std::string& sectionID, int tries) {
    stopSettling();
    Glib::RefPtr<Gtk::Adjustment> adjustment = listScroller_.get_vadjustment();
    const std::optional<double> top = rows_.rowTop(position);
    const double limit = adjustment->get_upper() - adjustment->get_page_size();
    // Half a pixel of tolerance, since scroll positions are fractional.
    const bool atEnd = adjustment->get_value() >= limit - 0.5;
    const bool atStart = adjustment->get_value() <= adjustment->get_lower() + 0.5;
    // The first row's place is the top of the list, whatever the estimates of the rows.
    const bool first = position == 0;
    // Done when the header is at the top, or when the list cannot scroll further: a header still
    // below the top at the end of the list stays there, while one above the top can be scrolled
    // back to. Out of tries, a bound header counts as reached.
    if (top && (std::abs(*top) < 0.5 || (*top > 0 && atEnd) || (first && atStart) || tries >= settleTries)) {
        if (jumped_) jumped_(sectionID);
        return;
    }
    // The row was never bound, so this gives up without calling jumped_.
    if (!top && tries >= settleTries) return;
    if (first) {
        adjustment->set_value(adjustment->get_lower());
    } else if (top) {
        // From 900 with the header 40 below, the goal is 940; if the limit is 920 it stops there,
        // and the next pass finishes at the end of the list.
        adjustment->set_value(std::clamp(adjustment->get_value() + *top, adjustment->get_lower(), limit));
    } else {
        // Gets the row bound, so that a later pass can measure its top.
        rows_.scrollTo(position);
    }
    std::weak_ptr<bool> alive = alive_;
    settleTick_ = listScroller_.add_tick_callback(
        [this, alive, position, sectionID, tries](const Glib::RefPtr<Gdk::FrameClock>&) {
            // Returning false removes the callback, so its id is cleared first; stopSettling would
            // otherwise remove one that no longer exists.
            settleTick_ = 0;
            Glib::signal_idle().connect_once(
                [this, alive, position, sectionID, tries] {
                    if (alive.lock()) settle(position, sectionID, tries + 1);
                },
                settlePriority);
            return false;
        });
}

}  // namespace quillary::shell
