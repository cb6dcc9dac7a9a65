#pragma once

// What a book's cover draws, from its image or the title placeholder, through GTK's snapshot over
// the cover layout (app/widgets/model/cover_drawing.h).

#include <optional>
#include <string>

#include <gdk/gdk.h>
#include <gtkmm/widget.h>

#include "app/widgets/model/cover_drawing.h"
#include "app/widgets/model/cover_face.h"

namespace quillary::shell {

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

}  // namespace quillary::shell
