#pragma once

// The book's cover, title and card as GTK widgets over the cover model (cover_loading.h) and the
// cover layout (cover_drawing.h). The decoded pixels are wrapped into a GdkMemoryTexture on the
// main thread; nothing else of a load runs there.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include "app/library_views/common/bookshelf.h"
#include "app/shell/controls/cover_drawing.h"
#include "app/shell/controls/cover_loading.h"
#include "app/shell/controls/small_controls.h"
#include "core/catalog/book_tag.h"

namespace quillary::library_views {
class TagLine;
}

namespace quillary::shell {

// A cover image as a texture: the image's pixels copied once into a GdkMemoryTexture.
GdkTexture* makeCoverTexture(const Image& image);

// A label whose width comes from its column (a card's): it asks for no width of its own and is
// measured for a width on the very layout it draws with, so that a new label is laid out once
// rather than once for every width GTK probes. It draws as Gtk::Label does.
class ColumnLabel : public Gtk::Label {
public:
    ColumnLabel();

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
};

// Draws a cover from an image or the title placeholder, flat or with thickness, in the largest
// 0.72 box that fits what it is given. It publishes its face (CoverFaceKey).
class BookCoverContent : public Gtk::Widget {
public:
    BookCoverContent();
    ~BookCoverContent() override;

    // A null texture shows the placeholder with the title.
    void set(GdkTexture* cover, const std::string& title, std::optional<double> thickness, bool rightToLeft);
    // The card's drop shadow (black at 0.12, radius 8, offset 2, 5) under the face.
    void setShadow(bool shadow);
    // Whether only the window's own background lies under the cover (no tint, wall or drag
    // surface): a placeholder's face, which is that background's colour, then leaves its plain
    // inside to it, and a scrolling grid fills that much less. Off by default.
    void setFaceOnWindowBackground(bool onBackground);
    bool faceOnWindowBackground() const { return faceOnWindowBackground_; }

    // The layout for the current allocation, in the widget's coordinates.
    CoverLayout layout() const;
    // The face published for embedding views (CoverFaceKey), in the widget's coordinates.
    CoverFaceKey::Value face() const;
    bool showsPlaceholder() const { return texture_ == nullptr; }
    // The placeholder's title as laid out for the current allocation (for tests).
    const std::string& placeholderTitle() const { return title_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    GdkTexture* texture_ = nullptr;
    std::optional<double> thickness_;
    bool rightToLeft_ = false;
    bool shadow_ = false;
    bool faceOnWindowBackground_ = false;
    // The placeholder, drawn here (a grid shows many and makes them anew as it scrolls): the
    // closed book symbol above the title, where placePlaceholder puts them.
    void placePlaceholder();
    void snapshotPlaceholder(GtkSnapshot* snapshot);
    void snapshotFace(GtkSnapshot* snapshot, const CoverLayout& cover, ColorScheme scheme);
    // The texture's top corner rows, the rows between and its bottom corner rows, as textures.
    bool makeFaceRows(int cornerRows);
    void releaseFaceRows();
    GdkTexture* faceRows_[3] = {nullptr, nullptr, nullptr};
    int faceCornerRows_ = 0;
    std::string title_;
    PangoLayout* titleLayout_ = nullptr;  // caption, serif, centred, wrapped at words or characters
    guint titleContextSerial_ = 0;
    GdkRectangle symbolFrame_{0, 0, 0, 0};
    GdkRectangle titleFrame_{0, 0, 0, 0};
};

class CoverViewGate;

// The cover of one book: the cached image or its own last loaded one, loaded while on screen.
// Inside a scrolled view, a load starts once the cover has been in the view's visible area for
// two frames in a row, so that covers scrolled past, or kept by a list just outside what it
// shows, are never read or decoded. Leaving the screen cancels the load.
class BookCover : public Gtk::Widget {
public:
    BookCover(catalog::Book book, CoverSource& source, std::int64_t generation, bool showsThickness, double maxPixel,
              Executor& main);
    ~BookCover() override;

    BookCoverModel& model() { return model_; }
    BookCoverContent& content() { return content_; }
    void update(catalog::Book book, std::int64_t generation);

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void on_map() override;
    void on_unmap() override;

private:
    friend class CoverViewGate;
    void refresh();

    BookCoverModel model_;
    Executor& main_;
    BookCoverContent content_;
    GdkTexture* texture_ = nullptr;
    std::optional<std::string> textureOf_;  // the vips image the texture was made from
    const void* textureSource_ = nullptr;
    CoverViewGate* gate_ = nullptr;  // while waiting to be in view
    int framesInView_ = 0;
};

// A title with the unread dot ("circle.fill", 8 points, accent colour, read as "Unread") before it
// on the first baseline; one element for assistive technology.
class BookTitle : public Gtk::Box {
public:
    // `inColumn`: the title's width comes from its column (ColumnLabel).
    BookTitle(const std::string& title, bool unread, bool inColumn = false);
    Gtk::Label& label() { return *label_; }
    bool unread() const { return unread_; }
    // Shows another title, with or without the dot.
    void show(const std::string& title, bool unread);

private:
    Gtk::Label* label_ = nullptr;
    Gtk::Widget* dot_ = nullptr;
    bool unread_ = false;
};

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
