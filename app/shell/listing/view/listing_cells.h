#pragma once

// The shapes of listed entries other than a single book's card: the pile of covers that stands
// for a stack, the stack's grid card and its shelf board, and the list's stack and book rows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/widget.h>

#include "app/shell/listing/model/book_entry.h"
#include "app/shell/listing/model/listing_body_layout.h"
#include "app/widgets/book_card.h"
#include "app/widgets/book_cover.h"
#include "app/widgets/bookshelf_board.h"
#include "app/widgets/model/cover_loading.h"
#include "core/catalog/book_tag.h"

namespace quillary::shell {

// A custom widget's children are unparented when it is destroyed (through the C signal: the
// wrapper may be half destroyed when it fires) and again by its destructor.
void unparentChildrenWhenDestroyed(Gtk::Widget& widget);
void unparentChildrenNow(Gtk::Widget& widget);

// What every shape of an entry is given.
struct EntryViewInput {
    BookEntry entry;
    std::int64_t coverGeneration = 0;
    std::vector<catalog::BookTag> tags;  // the entry's tags in tag order; empty when tags are hidden
    bool unread = false;
    bool spaciousRows = false;
    bool groupsByTag = false;            // no matched-geometry source while grouping by tag
    double coverHeight = 222.22;         // grid cover height
    std::optional<double> shelfWidth;    // grid with the bookshelf on
    std::string coverSpace = "listing";  // the namespace of matched cover geometry
};

// The covers of a stack's first two books, the second behind, `offset` up and to the left.
class StackedCovers : public Gtk::Widget {
public:
    StackedCovers(const EntryViewInput& input, double offset, double maxPixel, CoverSource& source, Executor& main);
    ~StackedCovers() override;
    // Back to front.
    const std::vector<BookCover*>& covers() const { return covers_; }
    const std::vector<PileLayer>& layers() const { return layers_; }
    // The matched geometry of each layer (none while grouping by tag).
    std::vector<std::optional<CoverGeometryMatch>> geometries() const;

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    std::vector<PileLayer> layers_;
    std::vector<BookCover*> covers_;
    std::vector<std::optional<CoverGeometryMatch>> geometries_;
};

// One layer of a pile: a flat cover on the window background, rounded, bordered and shadowed.
BookCover* makeStackCoverImage(const catalog::Book& book, const EntryViewInput& input, double maxPixel,
                               CoverSource& source, Executor& main);

// The stack's card in the grid: the pile (offset 10) on the cover height, the title, "%lld books",
// the tags; on a shelf the board behind it.
class StackGridCard : public Gtk::Widget {
public:
    StackGridCard(const EntryViewInput& input, CoverSource& source, Executor& main);
    ~StackGridCard() override;
    StackedCovers& pile() { return *pile_; }
    std::vector<std::string> parts() const { return parts_; }
    library_views::BookshelfBoard* board() { return board_.get(); }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    std::unique_ptr<library_views::BookshelfBoard> board_;
    Gtk::Box stack_{Gtk::Orientation::VERTICAL, static_cast<int>(ListingBodyMetrics::cardSpacing)};
    StackedCovers* pile_ = nullptr;
    std::vector<std::string> parts_;
};

// The board under a stack card: none without a shelf.
std::unique_ptr<library_views::BookshelfBoard> makeStackShelfBoard(const EntryViewInput& input);

// The stack's row in the list: the pile (offset 5 or 4) in 52 × 67 or 42 × 54, the title and
// tags, a flexible space, "%lld books".
class StackListRow : public Gtk::Box {
public:
    StackListRow(const EntryViewInput& input, CoverSource& source, Executor& main);
    StackedCovers& pile() { return *pile_; }

private:
    StackedCovers* pile_ = nullptr;
};

// The column of a stack row: title (3 or 2 lines) and tags.
Gtk::Box* makeStackRowText(const EntryViewInput& input);

// A book's row in the list: the cover with page edges (200 pixels) in 44 × 61 or 36 × 50, then
// title, author, stars and tags, then a flexible space.
class BookListRow : public Gtk::Box {
public:
    BookListRow(const EntryViewInput& input, CoverSource& source, Executor& main);
    BookCover& cover() { return *cover_; }
    std::optional<CoverGeometryMatch> coverGeometry() const { return geometry_; }
    // Shows another book as a row made for `input` would (a scrolling list gives its rows to the
    // books scrolled in); false (nothing changed) when the rows' size differs.
    bool rebind(const EntryViewInput& input);

private:
    bool spacious_ = false;
    BookCover* cover_ = nullptr;
    std::optional<CoverGeometryMatch> geometry_;
    Gtk::Box* text_ = nullptr;
};

// The column of a book row: title, author (when any), stars (from 1), tags (when any).
Gtk::Box* makeBookRowText(const EntryViewInput& input);

}  // namespace quillary::shell
