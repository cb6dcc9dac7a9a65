/*
 * Builds the widgets for listed entries other than a single book's grid card: the pile of covers,
 * the stack's card and the two kinds of list row. An EntryViewInput goes into a constructor, which
 * creates managed children and hands them to a parent; the raw pointers kept as members only
 * borrow them. StackedCovers and StackGridCard place their children themselves and so must also
 * unparent them, while the two rows are plain boxes that GTK lays out. BookListRow can later be
 * given another book through rebind, which keeps its cover widget and makes the text column again.
 */
#include "app/shell/listing/view/listing_cells.h"

#include <algorithm>
#include <cmath>

#include <gtkmm/label.h>

#include "app/widgets/book_card.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/book_title.h"
#include "app/widgets/bookshelf_board.h"
#include "app/widgets/model/bookshelf.h"
#include "app/widgets/model/cover_drawing.h"
#include "app/widgets/model/cover_loading.h"
#include "app/widgets/model/rating_stars_model.h"
#include "app/widgets/model/stack_title.h"
#include "app/widgets/model/tag_line_model.h"
#include "app/widgets/rating_stars.h"
#include "app/widgets/stack_title_label.h"
#include "app/widgets/tag_line.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {
namespace {

// The look of a pile's layer, installed once for the display.
void installListingCellStyle() {
    // The flag outlives the call, so makeStackCoverImage can ask for the style with each cover it
    // makes.
    static bool installed = false;
    ui::installDisplayStyle(
        installed,
        ".stack-cover-image { background-color: @window_bg_color; border-radius: 3px;"
        " border: 1px solid alpha(currentColor, 0.1); box-shadow: 1px 2px 3px rgba(0, 0, 0, 0.16); }");
}

// GTK sizes are whole numbers, so metrics are rounded to the nearest one: 222.22 becomes 222 and
// 61.5 becomes 62.
int points(double value) { return static_cast<int>(std::lround(value)); }

// The label is managed: the container it is appended to takes it over and keeps it alive.
Gtk::Label* secondaryLabel(const std::string& text, const char* name) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_name(name);
    ui::setPlainText(*label, text);
    label->add_css_class("dim-label");
    label->set_xalign(0);
    return label;
}

// In a row the title is measured across as well: a wider natural width keeps GTK's wrapping
// label from answering a natural width under its minimum.
BookTitle* entryTitle(const std::string& text, bool unread, int lines, const std::optional<StackTitle>& stack,
                      int maxWidthChars = 1) {
    auto* title = Gtk::make_managed<BookTitle>(text, unread);
    title->add_css_class("heading");
    Gtk::Label& label = title->label();
    // Goes before the settings below, so that wrapping, line limit and ellipsis end up alike for
    // stacks and books, whatever this sets.
    if (stack) applyStackTitle(*stack, label);
    label.set_wrap(true);
    // Breaks inside a word that is wider than the line; with word breaks alone, one long word
    // would set the label's minimum width.
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    // The line limit needs a label that both wraps and ellipsizes, so these settings belong
    // together.
    label.set_lines(lines);
    label.set_ellipsize(Pango::EllipsizeMode::END);
    label.set_max_width_chars(maxWidthChars);
    label.set_hexpand(true);
    label.set_xalign(0);
    return title;
}

// The cast gives the format a signed 64-bit number in place of the unsigned size.
std::string booksCount(std::size_t count) {
    return ui::pluralFormat("%lld book", "%lld books", static_cast<std::int64_t>(count));
}

}  // namespace

// Unparenting the first child removes it from the list, so the loop ends when no child is left.
// The handler works on the C widget it is passed and captures nothing, so it does not depend on
// the C++ object still being whole.
void unparentChildrenWhenDestroyed(Gtk::Widget& widget) {
    g_signal_connect(widget.gobj(), "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer) {
                         while (GtkWidget* child = gtk_widget_get_first_child(destroyed)) gtk_widget_unparent(child);
                     }),
                     nullptr);
}

void unparentChildrenNow(Gtk::Widget& widget) {
    // The wrapper has no C object any more once that has been disposed of, and then there is
    // nothing to walk. If the destroy handler ran first, the loop below finds no child, so running
    // both does no harm.
    if (!widget.gobj()) return;
    while (Gtk::Widget* child = widget.get_first_child()) child->unparent();
}

// ---- The pile ---------------------------------------------------------------------------------

BookCover* makeStackCoverImage(const catalog::Book& book, const EntryViewInput& input, double maxPixel,
                               CoverSource& source, Executor& main) {
    installListingCellStyle();
    // The false here, where BookListRow passes true, asks for the flat cover without page edges.
    auto* cover = Gtk::make_managed<BookCover>(book, source, input.coverGeneration, false, maxPixel, main);
    cover->add_css_class("stack-cover-image");
    // Clips the picture to the rounded corners of the style; without it the square corners would
    // show over the border.
    cover->set_overflow(Gtk::Overflow::HIDDEN);
    return cover;
}

// Makes one cover per layer, in the order of layers_. GTK draws children in the order they were
// parented, so the back layer has to come first. Index i means the same layer in layers_, covers_
// and geometries_, which allocation relies on.
StackedCovers::StackedCovers(const EntryViewInput& input, double offset, double maxPixel, CoverSource& source,
                             Executor& main)
    : Glib::ObjectBase("QuillaryStackedCovers"), layers_(stackPileLayers(input.entry.books.size(), offset)) {
    set_name("stackedCovers");
    set_overflow(Gtk::Overflow::VISIBLE);
    unparentChildrenWhenDestroyed(*this);
    for (const PileLayer& layer : layers_) {
        // The layer names its book by index, so the drawing order can differ from the order of the
        // books in the entry.
        const catalog::Book& book = input.entry.books[layer.book];
        BookCover* cover = makeStackCoverImage(book, input, maxPixel, source, main);
        cover->set_name("stackCoverImage");
        cover->set_parent(*this);
        covers_.push_back(cover);
        // While grouping by tag, a book with two tags has a cell in each section, and one id would
        // name two places. An empty value is still pushed to keep the indexes in step with
        // covers_.
        geometries_.push_back(input.groupsByTag ? std::nullopt
                                                : std::optional<CoverGeometryMatch>(
                                                      CoverGeometryMatch{input.coverSpace, book.id}));
    }
}

// Runs before the base class lets go of the widget, which GTK expects to have no children left by
// then.
StackedCovers::~StackedCovers() { unparentChildrenNow(*this); }

std::vector<std::optional<CoverGeometryMatch>> StackedCovers::geometries() const { return geometries_; }

void StackedCovers::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                  int& naturalBaseline) const {
    // The frame comes from the card or row; the pile asks for nothing of its own.
    minimum = 0;
    natural = 0;
    // -1 tells GTK there is no baseline. As the pile measures zero, its size comes from the
    // set_size_request calls of its owners: the height in the grid card, width and height in the
    // list row.
    minimumBaseline = -1;
    naturalBaseline = -1;
}

// Fits each cover into what its layer's insets leave. With an inner area of 100 by 100, the width
// is min(100, 72) = 72 and the height 100. With 36 by 100, the width is 36 and the height 50, so y
// moves down by 50 to keep the cover on the bottom.
void StackedCovers::size_allocate_vfunc(int width, int height, int) {
    for (std::size_t i = 0; i < covers_.size(); ++i) {
        const PileLayer& layer = layers_[i];
        // An allocation smaller than the insets would give a negative size: a width of 8 with
        // insets of 10 counts as 0, not -2.
        const double innerWidth = std::max(0.0, width - layer.leading - layer.trailing);
        const double innerHeight = std::max(0.0, height - layer.top - layer.bottom);
        // The largest cover of the 0.72 shape that fits, at the layer's corner.
        const double coverWidth = std::min(innerWidth, innerHeight * ListingBodyMetrics::coverAspect);
        const double coverHeight = coverWidth / ListingBodyMetrics::coverAspect;
        // Leading-aligned; standing on the layer's bottom like a cover on a shelf.
        const double x = layer.leading;
        const double y = layer.top + innerHeight - coverHeight;
        covers_[i]->size_allocate(Gtk::Allocation(points(x), points(y), points(coverWidth), points(coverHeight)), -1);
    }
}

// ---- The grid card ----------------------------------------------------------------------------

std::unique_ptr<library_views::BookshelfBoard> makeStackShelfBoard(const EntryViewInput& input) {
    // Tests whether a width is given, not its value. StackGridCard takes the null result to mean
    // that there is no board to parent or allocate.
    if (!input.shelfWidth) return nullptr;
    return std::make_unique<library_views::BookshelfBoard>(library_views::Bookshelf{*input.shelfWidth},
                                                           input.coverHeight);
}

// Parents the board before stack_, so that the board is drawn behind the pile and the texts. The
// appends to stack_ then set the order from top to bottom, and parts_ records the same order; a
// new part has to go into both.
StackGridCard::StackGridCard(const EntryViewInput& input, CoverSource& source, Executor& main)
    : Glib::ObjectBase("QuillaryStackGridCard") {
    set_name("stackGridCard");
    // Lets the board and the covers' shadows show beyond the card's own bounds.
    set_overflow(Gtk::Overflow::VISIBLE);
    board_ = makeStackShelfBoard(input);
    if (board_) {
        board_->set_name("stackShelfBoard");
        board_->set_parent(*this);
    }
    stack_.set_parent(*this);
    unparentChildrenWhenDestroyed(*this);
    pile_ = Gtk::make_managed<StackedCovers>(input, stackPileOffset(true, input.spaciousRows),
                                             ListingBodyMetrics::stackCoverMaxPixel, source, main);
    // Only the height is requested; the width is whatever the card is allocated.
    pile_->set_size_request(-1, points(input.coverHeight));
    // Leaves room between the pile and the title, depending on whether a shelf is given and how
    // wide it is.
    pile_->set_margin_bottom(points(shelfBottomPadding(input.shelfWidth)));
    stack_.append(*pile_);
    parts_.push_back("pile");
    const StackTitle title = stackTitle(input.entry.name, input.entry.namedByDefault);
    stack_.append(*entryTitle(title.text, input.unread, 2, title));
    parts_.push_back("title");
    auto* count = secondaryLabel(booksCount(input.entry.books.size()), "stackBookCount");
    count->add_css_class("caption");
    stack_.append(*count);
    parts_.push_back("count");
    // An empty tag line would still cost the box its spacing, so none is added.
    if (!input.tags.empty()) {
        stack_.append(*Gtk::make_managed<library_views::TagLine>(library_views::TagLineModel{input.tags}));
        parts_.push_back("tags");
    }
}

StackGridCard::~StackGridCard() { unparentChildrenNow(*this); }

// The title wraps, so a narrower card can need more height; GTK therefore has to settle the width
// first.
Gtk::SizeRequestMode StackGridCard::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

// Only stack_ is asked, so the board never makes the card larger. The baselines it reports are
// dropped, and the card has none.
void StackGridCard::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                  int& minimumBaseline, int& naturalBaseline) const {
    stack_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    minimumBaseline = -1;
    naturalBaseline = -1;
}

// The board follows its own metrics: a fixed width and offset, whatever size the card gets. The
// content fills the whole card.
void StackGridCard::size_allocate_vfunc(int width, int height, int) {
    if (board_) {
        const library_views::BoardMetrics& metrics = board_->metrics();
        int minimum = 0, natural = 0, ignored = 0;
        // Asked at allocation time because the board's natural height is its allocated height.
        board_->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, ignored, ignored);
        board_->size_allocate(Gtk::Allocation(points(metrics.offsetX), points(metrics.offsetY),
                                              static_cast<int>(library_views::BoardMetrics::width), natural),
                              -1);
    }
    stack_.size_allocate(Gtk::Allocation(0, 0, width, height), -1);
}

// ---- The list rows ----------------------------------------------------------------------------

namespace {
// The lines under a row's title start where its text does, after the unread dot.
int rowTextIndent(const EntryViewInput& input) { return input.unread ? BookTitle::unreadIndent : 0; }
}  // namespace

// The column expands, taking up the row's free width and so pushing the count after it to the far
// edge. The caller must append the returned column, which is managed.
Gtk::Box* makeStackRowText(const EntryViewInput& input) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, points(ListingBodyMetrics::rowTextSpacing));
    column->set_name("stackRowText");
    column->set_valign(Gtk::Align::CENTER);
    column->set_hexpand(true);
    const StackTitle title = stackTitle(input.entry.name, input.entry.namedByDefault);
    column->append(*entryTitle(title.text, input.unread, rowTitleLines(input.spaciousRows), title, 60));
    if (!input.tags.empty()) {
        auto* tags = Gtk::make_managed<library_views::TagLine>(library_views::TagLineModel{input.tags});
        tags->set_margin_start(rowTextIndent(input));
        column->append(*tags);
    }
    return column;
}

// The pile measures zero by itself, so the size requested here is its frame.
StackListRow::StackListRow(const EntryViewInput& input, CoverSource& source, Executor& main)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, points(ListingBodyMetrics::stackRowSpacing)) {
    set_name("stackListRow");
    const RowSize size = stackRowPileSize(input.spaciousRows);
    pile_ = Gtk::make_managed<StackedCovers>(input, stackPileOffset(false, input.spaciousRows),
                                             ListingBodyMetrics::stackCoverMaxPixel, source, main);
    pile_->set_size_request(points(size.width), points(size.height));
    // Without centring, a taller row would stretch the pile, and its covers would grow or sink to
    // the row's bottom.
    pile_->set_valign(Gtk::Align::CENTER);
    append(*pile_);
    append(*makeStackRowText(input));
    auto* count = secondaryLabel(booksCount(input.entry.books.size()), "stackBookCount");
    count->set_valign(Gtk::Align::CENTER);
    append(*count);
}

// The entry must hold at least one book, as front() on an empty list is undefined. Author, stars
// and tags are left out when there is nothing to show, so they leave no gap in the column.
Gtk::Box* makeBookRowText(const EntryViewInput& input) {
    const catalog::Book& book = input.entry.books.front();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, points(ListingBodyMetrics::rowTextSpacing));
    column->set_name("bookRowText");
    column->set_valign(Gtk::Align::CENTER);
    column->set_hexpand(true);
    column->append(*entryTitle(book.title, input.unread, rowTitleLines(input.spaciousRows), std::nullopt, 60));
    if (!book.author.empty()) {
        auto* author = secondaryLabel(book.author, "bookAuthor");
        author->set_single_line_mode(true);
        author->set_ellipsize(Pango::EllipsizeMode::END);
        author->set_hexpand(true);
        // The attribute has no range set and so covers the whole text, at 0.85 of the font's size:
        // 20 becomes 17.
        Pango::AttrList subheadline;
        auto scale = Pango::Attribute::create_attr_scale(0.85);
        subheadline.insert(scale);
        author->set_attributes(subheadline);
        author->set_margin_start(rowTextIndent(input));
        column->append(*author);
    }
    // A rating of 0 adds no stars at all, rather than a line of empty ones.
    if (book.rating >= 1) {
        auto* stars = Gtk::make_managed<RatingStars>(RatingStarsModel{book.rating, 10});
        stars->set_halign(Gtk::Align::START);
        stars->set_margin_start(rowTextIndent(input));
        column->append(*stars);
    }
    if (!input.tags.empty()) {
        auto* tags = Gtk::make_managed<library_views::TagLine>(library_views::TagLineModel{input.tags});
        tags->set_margin_start(rowTextIndent(input));
        column->append(*tags);
    }
    return column;
}

// Keeps what rebind needs later: the row size it was made for, whether its geometry is named, and
// the text column to replace. Whatever else this takes from the input must also be refreshed in
// rebind, or a reused row would show the previous book's value.
BookListRow::BookListRow(const EntryViewInput& input, CoverSource& source, Executor& main)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, points(ListingBodyMetrics::bookRowSpacing)) {
    set_name("bookListRow");
    const catalog::Book& book = input.entry.books.front();
    const RowSize size = bookRowCoverSize(input.spaciousRows);
    cover_ = Gtk::make_managed<BookCover>(book, source, input.coverGeneration, true,
                                          ListingBodyMetrics::bookRowMaxPixel, main);
    cover_->set_size_request(points(size.width), points(size.height));
    cover_->set_valign(Gtk::Align::CENTER);
    append(*cover_);
    if (!input.groupsByTag) geometry_ = CoverGeometryMatch{input.coverSpace, book.id};
    spacious_ = input.spaciousRows;
    text_ = makeBookRowText(input);
    append(*text_);
}

bool BookListRow::rebind(const EntryViewInput& input) {
    // A row's geometry is named unless the rows group by tag.
    const bool namesGeometry = !input.groupsByTag;
    // Checked before anything is touched, so a false result leaves the row as it was. A row made
    // while grouping by tag has no geometry; once the grouping is off, the two sides differ and
    // the caller needs a new row.
    if (input.spaciousRows != spacious_ || namesGeometry != geometry_.has_value()) return false;
    const catalog::Book& book = input.entry.books.front();
    // The cover widget stays and takes the new book; its size request still holds, because the row
    // size was found equal above.
    cover_->update(book, input.coverGeneration);
    if (geometry_) geometry_ = CoverGeometryMatch{input.coverSpace, book.id};
    // The texts are few and cheap beside the cover and the cell: made again.
    Gtk::Box* text = makeBookRowText(input);
    // The new column goes in beside the old one before that is removed, which keeps its place
    // after the cover. Removing the old column drops the box's hold on it, so text_ must be
    // pointed at the new one.
    text->insert_after(*this, *text_);
    remove(*text_);
    text_ = text;
    return true;
}

}  // namespace quillary::shell
