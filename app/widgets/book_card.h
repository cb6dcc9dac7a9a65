#pragma once

// The card of one book in the thumbnail grid: its cover, title and facts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "app/widgets/book_cover.h"
#include "app/widgets/book_title.h"
#include "app/widgets/bookshelf_board.h"
#include "app/widgets/model/bookshelf.h"
#include "app/widgets/model/cover_face.h"
#include "app/widgets/rating_stars.h"
#include "base/uuid.h"
#include "core/catalog/book.h"
#include "core/catalog/book_tag.h"

namespace quillary::library_views {
class TagLine;
}

namespace quillary::shell {

// The card of one book in the thumbnail grid: the cover (thickness, 720 pixels, shadow) in a frame
// coverHeight high, the title (two lines reserved), the author, "%lld pages", the stars, the tags;
// on a shelf, the board behind it and the padding under the cover.
struct BookCardInput {
    catalog::Book book;
    std::int64_t coverGeneration = 0;
    std::vector<catalog::BookTag> tags;
    bool unread = false;
    double coverHeight = 200;
    std::optional<library_views::Bookshelf> shelf;
    // The namespace of the cover's matched-geometry effect. GTK 4.8 has no such effect: the value
    // travels to the card, which names the geometry (the book's id in that namespace) and draws
    // no animation.
    std::optional<std::string> coverSpace;
};

// A matched geometry: the identifier in its namespace, the cover's frame as the source.
struct CoverGeometryMatch {
    std::string space;
    UUID id;
    friend bool operator==(const CoverGeometryMatch&, const CoverGeometryMatch&) = default;
};

class BookCard : public Gtk::Widget {
public:
    static constexpr double spacing = 9;
    static constexpr double maxPixel = 720;

    BookCard(BookCardInput input, CoverSource& source, Executor& main);
    ~BookCard() override;

    BookCover& cover() { return *cover_; }
    BookTitle& title() { return *title_; }
    // Shows another book in this card, as a card made for `input` would; false (nothing changed)
    // when the card's frame differs (the cover's height, the shelf, the geometry's namespace).
    // A scrolling grid gives its cards to the books scrolled in instead of making new ones.
    bool rebind(BookCardInput input);
    // Whether the card stands on the window's own background (not on a tint); on a shelf it
    // stands on the wall whatever this says.
    void setOnWindowBackground(bool onBackground);
    // The cover's frame in the card's coordinates: CoverBottom is its bottom, CoverCenter its
    // horizontal centre, so that a row of cards lines up by covers whatever the text below.
    CoverRect coverFrame() const;
    double coverBottom() const { return coverFrame().maxY(); }
    double coverCenter() const { return coverFrame().x + coverFrame().width / 2; }
    // The face the cover publishes, in the card's coordinates.
    CoverFaceKey::Value coverFace() const;
    // The cover's matched geometry: the book's id in coverSpace; none without a namespace.
    std::optional<CoverGeometryMatch> coverGeometry() const;
    // Lines in the order shown: "cover", "title", "author", "pages", "rating", "tags".
    std::vector<std::string> parts() const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    // The lines under the title as the input has them: made when first needed, hidden while
    // the book has none.
    void showLines();
    void placeLine(Gtk::Widget& line, Gtk::Widget* before);

    BookCardInput input_;
    std::unique_ptr<library_views::BookshelfBoard> board_;
    BookCover* cover_ = nullptr;
    BookTitle* title_ = nullptr;
    Gtk::Label* author_ = nullptr;
    Gtk::Label* pages_ = nullptr;
    RatingStars* stars_ = nullptr;
    library_views::TagLine* tags_ = nullptr;
    std::vector<std::string> parts_;
};

// CoverBottom and CoverCenter of any view: a card's cover frame, else its bottom edge and centre.
double coverBottom(Gtk::Widget& widget);
double coverCenter(Gtk::Widget& widget);

}  // namespace quillary::shell
