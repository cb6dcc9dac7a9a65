/*
 * Builds the caption as a vertical stack: title, facts line, then tags and actions when there are
 * any. The constructor first derives a FlowCaption value from the listing and entry, then makes
 * its title, facts and tags from that value. The download badge and the options button take the
 * listing and entry themselves. Widgets are made managed, so each belongs to the container it is
 * appended to.
 */
#include "app/shell/listing/view/flow_caption_view.h"

#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include "app/shell/listing/model/book_listing.h"
#include "app/shell/listing/model/download_badge.h"
#include "app/shell/listing/view/download_badge_view.h"
#include "app/shell/listing/view/entry_cell.h"
#include "app/widgets/book_title.h"
#include "app/widgets/finished_seal.h"
#include "app/widgets/model/rating_stars_model.h"
#include "app/widgets/model/stack_title.h"
#include "app/widgets/model/tag_line_model.h"
#include "app/widgets/rating_stars.h"
#include "app/widgets/stack_title_label.h"
#include "app/widgets/tag_line.h"
#include "platform/ui/texts.h"

namespace quillary::shell {

namespace {

// Rounds to the nearest whole number by adding a half and cutting off the fraction: 10.4 gives 10,
// 10.5 gives 11. This holds from zero up; the cast cuts toward zero, so -2 would give -1.
int captionPoints(double value) { return static_cast<int>(value + 0.5); }

// The caption font's size in points, for the finished seal beside the facts.
constexpr double captionFontPoints = 11;

// The label is managed and returned without a parent, so the caller must append it. Ellipsizing
// lets a long text shrink with an ellipsis at its end instead of forcing the caption wider.
Gtk::Label* captionLine(const std::string& text, const char* name) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_name(name);
    ui::setPlainText(*label, text);
    label->set_single_line_mode(true);
    label->set_ellipsize(Pango::EllipsizeMode::END);
    return label;
}

// The books count and the book's facts are tested separately, and an absent value adds no widget,
// so no gap is left for it. With neither, the result is an empty box, never null.
Gtk::Widget* makeFactsView(const EntryFacts& facts) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, captionPoints(BookFacts::spacing));
    line->set_name("flowCaptionFacts");
    line->set_halign(Gtk::Align::CENTER);
    line->set_valign(Gtk::Align::CENTER);
    line->add_css_class("caption");
    line->add_css_class("dim-label");
    if (facts.booksCount) line->append(*captionLine(*facts.booksCount, "flowCaptionBooks"));
    if (facts.book) {
        const BookFacts& book = *facts.book;
        if (book.finished) {
            // The seal and its text share a box of their own, which keeps them 4 apart while the
            // outer line's spacing separates one fact from the next.
            auto* finished = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
            finished->set_name("flowCaptionFinished");
            auto* seal = Gtk::make_managed<library_views::FinishedSeal>(captionFontPoints);
            seal->set_valign(Gtk::Align::CENTER);
            finished->append(*seal);
            finished->append(*captionLine(*book.finished, "flowCaptionFinishedTitle"));
            line->append(*finished);
        }
        if (book.author) line->append(*captionLine(*book.author, "flowCaptionAuthor"));
        if (book.pages) line->append(*captionLine(*book.pages, "flowCaptionPages"));
        if (book.rating) {
            auto* stars = Gtk::make_managed<RatingStars>(RatingStarsModel{*book.rating, BookFacts::starSize});
            stars->set_name("flowCaptionStars");
            stars->set_valign(Gtk::Align::CENTER);
            line->append(*stars);
        }
    }
    return line;
}

}  // namespace

Gtk::MenuButton* makeBookOptionsButton(BookListing& listing, const BookEntry& entry, const BookOptionsContext& options) {
    // The cells' own button, built from the listing each time it opens.
    auto* button = Gtk::make_managed<EntryOptionsButton>(listing, entry, options.views,
                                                         listing.library().mainExecutor(), options.alive);
    button->set_name("bookOptions");
    button->set_valign(Gtk::Align::CENTER);
    return button;
}

// caption_ is filled before the body runs, and the body reads it only once: later changes to the
// entry need a new view to show in the title, facts or tags.
FlowCaptionView::FlowCaptionView(BookListing& listing, const BookEntry& entry, const BookOptionsContext& options)
    : Gtk::Box(Gtk::Orientation::VERTICAL, captionPoints(FlowCaption::spacing)), caption_(flowCaption(listing, entry)) {
    set_name("flowCaption");
    set_hexpand(true);
    set_valign(Gtk::Align::START);
    set_margin_start(captionPoints(FlowCaption::sideMargin));
    set_margin_end(captionPoints(FlowCaption::sideMargin));
    set_margin_bottom(captionPoints(FlowCaption::bottomMargin));
    // -1 leaves the width unrequested; the height is a lower bound, so a caption without tags or
    // actions still keeps it.
    set_size_request(-1, captionPoints(FlowCaption::minimumHeight));

    // Used twice: its text makes the title widget, then the whole value is applied to that
    // widget's label.
    const StackTitle shownTitle = stackTitle(caption_.title.name, caption_.title.namedByDefault);
    auto* title = Gtk::make_managed<BookTitle>(shownTitle.text, caption_.unread);
    title->set_name("flowCaptionTitle");
    title->add_css_class("heading");
    title->set_halign(Gtk::Align::CENTER);
    Gtk::Label& label = title->label();
    applyStackTitle(shownTitle, label);
    label.set_single_line_mode(true);
    label.set_ellipsize(Pango::EllipsizeMode::END);
    append(*title);

    append(*makeFactsView(caption_.facts));

    // Without tags no row is appended, as an empty one would still take the box's spacing.
    if (!caption_.tags.empty()) {
        auto* tags = Gtk::make_managed<library_views::TagLine>(library_views::TagLineModel{caption_.tags});
        tags->set_name("flowCaptionTags");
        tags->set_halign(Gtk::Align::CENTER);
        append(*tags);
    }

    if (caption_.showsActions) {
        auto* actions =
            Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, captionPoints(FlowCaption::actionsSpacing));
        actions->set_name("flowCaptionActions");
        actions->set_halign(Gtk::Align::CENTER);
        actions->set_valign(Gtk::Align::CENTER);
        auto* badge = Gtk::make_managed<DownloadBadgeButton>(listing, entry);
        badge->set_valign(Gtk::Align::CENTER);
        actions->append(*badge);
        actions->append(*makeBookOptionsButton(listing, entry, options));
        append(*actions);
    }
}

}  // namespace quillary::shell
