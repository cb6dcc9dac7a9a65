// The book's cover, title and card as GTK widgets over the cover model (cover_loading.h) and the
// cover layout (cover_drawing.h): cover_texture.h, book_cover_content.h, book_cover.h,
// column_label.h, book_title.h and book_card.h.

#include "app/widgets/book_card.h"

#include <adwaita.h>
#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/snapshot.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/widgets/column_label.h"
#include "app/widgets/control_styles.h"
#include "app/widgets/cover_backdrop.h"
#include "app/widgets/cover_texture.h"
#include "app/widgets/tag_line.h"
#include "platform/ui/icons.h"
#include "platform/ui/texts.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::shell {

namespace {
// The pixels a cover texture was made from, kept on it so that runs of its rows can be textures
// of their own without a copy, and so that its format is known (GTK 4.8 cannot tell it).
struct CoverTexturePixels {
    GBytes* bytes;
    gsize stride;
    GdkMemoryFormat format;
};
constexpr const char* coverTexturePixelsKey = "quillary-cover-pixels";

const CoverTexturePixels* coverTexturePixels(GdkTexture* texture) {
    return static_cast<const CoverTexturePixels*>(g_object_get_data(G_OBJECT(texture), coverTexturePixelsKey));
}

// A cover texture without an alpha channel hides what lies under it.
bool coverTextureIsOpaque(GdkTexture* texture) {
    const CoverTexturePixels* pixels = coverTexturePixels(texture);
    return pixels && pixels->format == GDK_MEMORY_R8G8B8;
}

// Rows [first, first + count) of a cover texture made by makeCoverTexture, sharing its pixels.
GdkTexture* coverTextureRows(GdkTexture* texture, int first, int count) {
    const CoverTexturePixels* pixels = coverTexturePixels(texture);
    if (!pixels || first < 0 || count <= 0 || first + count > gdk_texture_get_height(texture)) return nullptr;
    GBytes* rows = g_bytes_new_from_bytes(pixels->bytes, static_cast<gsize>(first) * pixels->stride,
                                          static_cast<gsize>(count) * pixels->stride);
    GdkTexture* part = gdk_memory_texture_new(gdk_texture_get_width(texture), count, pixels->format, rows, pixels->stride);
    g_bytes_unref(rows);
    return part;
}
}  // namespace

GdkTexture* makeCoverTexture(const Image& image) {
    auto pixels = std::make_unique<Pixels>(image.pixels());
    const auto width = static_cast<int>(pixels->size.width);
    const auto height = static_cast<int>(pixels->size.height);
    const int bands = pixels->bands;
    const GdkMemoryFormat format = bands == 4 ? GDK_MEMORY_R8G8B8A8 : GDK_MEMORY_R8G8B8;
    Pixels* raw = pixels.release();
    GBytes* bytes = g_bytes_new_with_free_func(
        raw->data.data(), raw->data.size(), [](gpointer data) { delete static_cast<Pixels*>(data); }, raw);
    const auto stride = static_cast<gsize>(width) * bands;
    GdkTexture* texture = gdk_memory_texture_new(width, height, format, bytes, stride);
    g_object_set_data_full(G_OBJECT(texture), coverTexturePixelsKey, new CoverTexturePixels{bytes, stride, format},
                           [](gpointer data) {
                               auto* pixels = static_cast<CoverTexturePixels*>(data);
                               g_bytes_unref(pixels->bytes);
                               delete pixels;
                           });
    return texture;
}

namespace {
graphene_rect_t coverGrapheneRect(const CoverRect& rect) {
    graphene_rect_t result;
    graphene_rect_init(&result, static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
                       static_cast<float>(rect.height));
    return result;
}

GskRoundedRect coverRoundedFace(const CoverRect& rect, double radius) {
    GskRoundedRect rounded;
    const graphene_rect_t bounds = coverGrapheneRect(rect);
    gsk_rounded_rect_init_from_rect(&rounded, &bounds, static_cast<float>(radius));
    return rounded;
}

void hideFromAssistiveTechnology(Gtk::Widget& widget) {
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
}

// Redraws the widget when libadwaita's style manager turns dark or light.
void redrawCoverOnStyleChange(Gtk::Widget& widget) {
    AdwStyleManager* manager = adw_style_manager_get_default();
    const gulong handler =
        g_signal_connect_swapped(manager, "notify::dark", G_CALLBACK(gtk_widget_queue_draw), widget.gobj());
    widget.signal_destroy().connect([manager, handler] { g_signal_handler_disconnect(manager, handler); });
}
// Children go before GTK finalises their parent: when GTK destroys a managed widget, its wrapper
// (which owns these members) is deleted only afterwards.
void unparentChildrenOnDestroy(Gtk::Widget& widget) {
    // Through the C signal: the wrapper may be half destroyed when it fires.
    g_signal_connect(widget.gobj(), "destroy", G_CALLBACK(+[](GtkWidget* destroyed, gpointer) {
                         while (GtkWidget* child = gtk_widget_get_first_child(destroyed)) gtk_widget_unparent(child);
                     }),
                     nullptr);
}

void unparentChildren(Gtk::Widget& widget) {
    if (!widget.gobj()) return;
    while (Gtk::Widget* child = widget.get_first_child()) child->unparent();
}

// The height of two lines in the label's font, laid out once per font and resolution: every card
// of the grid reserves it, and a layout of its own for each card costs a shaping.
int twoLineHeight(Gtk::Label& label) {
    static std::unordered_map<std::string, int> heights;
    PangoContext* context = label.get_pango_context()->gobj();
    char* font = pango_font_description_to_string(pango_context_get_font_description(context));
    const std::string key = std::string(font) + "@" + std::to_string(pango_cairo_context_get_resolution(context));
    g_free(font);
    if (auto found = heights.find(key); found != heights.end()) return found->second;
    int width = 0;
    int height = 0;
    label.create_pango_layout("Ag\nAg")->get_pixel_size(width, height);
    heights.emplace(key, height);
    return height;
}
}  // namespace

// ---- BookCoverContent -------------------------------------------------------------------------

BookCoverContent::BookCoverContent() : Glib::ObjectBase("QuillaryBookCoverContent") {
    set_name("bookCoverContent");
    set_overflow(Gtk::Overflow::VISIBLE);
    // The placeholder's title is set in the caption font; the content shows no other text.
    add_css_class("caption");
    redrawCoverOnStyleChange(*this);
}

BookCoverContent::~BookCoverContent() {
    releaseFaceRows();
    if (texture_) g_object_unref(texture_);
    if (titleLayout_) g_object_unref(titleLayout_);
}

void BookCoverContent::set(GdkTexture* cover, const std::string& title, std::optional<double> thickness,
                           bool rightToLeft) {
    if (cover) g_object_ref(cover);
    if (cover != texture_) releaseFaceRows();
    if (texture_) g_object_unref(texture_);
    texture_ = cover;
    if (title != title_) {
        title_ = title;
        if (titleLayout_) pango_layout_set_text(titleLayout_, title_.data(), static_cast<int>(title_.size()));
    }
    thickness_ = thickness;
    rightToLeft_ = rightToLeft;
    queue_allocate();
    queue_draw();
}

void BookCoverContent::setShadow(bool shadow) {
    shadow_ = shadow;
    queue_draw();
}

void BookCoverContent::setFaceOnWindowBackground(bool onBackground) {
    if (onBackground == faceOnWindowBackground_) return;
    faceOnWindowBackground_ = onBackground;
    queue_draw();
}

CoverLayout BookCoverContent::layout() const {
    const CoverRect box = fitCoverBox(get_width(), get_height());
    std::optional<double> imageWidth;
    std::optional<double> imageHeight;
    if (texture_) {
        imageWidth = gdk_texture_get_width(texture_);
        imageHeight = gdk_texture_get_height(texture_);
    }
    CoverLayout layout = CoverLayout::make(box.width, box.height, imageWidth, imageHeight, thickness_, rightToLeft_);
    const auto shift = [&](CoverRect& rect) {
        rect.x += box.x;
        rect.y += box.y;
    };
    shift(layout.face);
    if (layout.edges) shift(*layout.edges);
    if (layout.spine) shift(*layout.spine);
    return layout;
}

CoverFaceKey::Value BookCoverContent::face() const {
    if (get_width() <= 0 || get_height() <= 0) return std::nullopt;
    const CoverRect face = layout().face;
    return library_views::FlowFrame{face.x, face.y, face.width, face.height};
}

Gtk::SizeRequestMode BookCoverContent::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void BookCoverContent::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
    // The cover takes the space it is offered and fits its 0.72 box into it.
    minimum = 0;
    natural = 0;
    minimumBaseline = -1;
    naturalBaseline = -1;
}

void BookCoverContent::size_allocate_vfunc(int, int, int) {
    if (!texture_) placePlaceholder();
}

// The symbol (24) and the title 12 under it, the title as wide as the face inset by 8 (at least
// 24), the two centred on the face as one block; a title longer than the face is clipped there.
void BookCoverContent::placePlaceholder() {
    constexpr int inset = 8;
    constexpr int symbolSize = 24;
    constexpr int spacing = 12;
    if (!titleLayout_) {
        titleLayout_ = gtk_widget_create_pango_layout(GTK_WIDGET(gobj()), nullptr);
        pango_layout_set_text(titleLayout_, title_.data(), static_cast<int>(title_.size()));
        pango_layout_set_alignment(titleLayout_, PANGO_ALIGN_CENTER);
        pango_layout_set_wrap(titleLayout_, PANGO_WRAP_WORD_CHAR);
        PangoAttrList* serif = pango_attr_list_new();
        pango_attr_list_insert(serif, pango_attr_family_new("serif"));
        pango_layout_set_attributes(titleLayout_, serif);
        pango_attr_list_unref(serif);
        titleContextSerial_ = pango_context_get_serial(pango_layout_get_context(titleLayout_));
    } else if (const guint serial = pango_context_get_serial(pango_layout_get_context(titleLayout_));
               serial != titleContextSerial_) {
        // The font changed (the style or the resolution).
        pango_layout_context_changed(titleLayout_);
        titleContextSerial_ = serial;
    }
    const CoverRect face = layout().face;
    const int x = static_cast<int>(face.x) + inset;
    const int y = static_cast<int>(face.y) + inset;
    const int width = std::max({static_cast<int>(face.width) - 2 * inset, 0, symbolSize});
    int height = std::max(static_cast<int>(face.height) - 2 * inset, 0);
    pango_layout_set_width(titleLayout_, width * PANGO_SCALE);
    int textHeight = 0;
    pango_layout_get_size(titleLayout_, nullptr, &textHeight);
    textHeight = PANGO_PIXELS_CEIL(textHeight);
    const int blockHeight = symbolSize + spacing + textHeight;
    height = std::max(height, blockHeight);
    const int top = y + (height - blockHeight) / 2;
    symbolFrame_ = GdkRectangle{x + (width - symbolSize) / 2, top, symbolSize, symbolSize};
    titleFrame_ = GdkRectangle{x, top + symbolSize + spacing, width, textHeight};
}

void BookCoverContent::snapshotPlaceholder(GtkSnapshot* snapshot) {
    if (!titleLayout_) placePlaceholder();
    GtkWidget* widget = GTK_WIDGET(gobj());
    GdkRGBA color{0, 0, 0, 1};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &color);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Dimmed as the theme dims secondary text. The symbol and the title do not overlap, so each
    // is dimmed by itself: an opacity over the two would be drawn offscreen for every cover.
    const bool highContrast = adw_style_manager_get_high_contrast(adw_style_manager_get_default());
    const float dim = highContrast ? 0.9f : 0.55f;
    color.alpha *= dim;
    if (auto icon = ui::iconName("book.closed")) {
        const std::string name(*icon);
        GtkIconPaintable* paintable = gtk_icon_theme_lookup_icon(
            gtk_icon_theme_get_for_display(gtk_widget_get_display(widget)), name.c_str(), nullptr, symbolFrame_.width,
            gtk_widget_get_scale_factor(widget), gtk_widget_get_direction(widget), static_cast<GtkIconLookupFlags>(0));
        if (paintable) {
            gtk_snapshot_save(snapshot);
            graphene_point_t at{static_cast<float>(symbolFrame_.x), static_cast<float>(symbolFrame_.y)};
            gtk_snapshot_translate(snapshot, &at);
            // GTK's own fallbacks for the error, warning and success colours of symbolic icons.
            const GdkRGBA colors[4] = {color, {0.8f, 0, 0, dim}, {0.957f, 0.473f, 0.242f, dim}, {0.306f, 0.604f, 0.024f, dim}};
            gtk_symbolic_paintable_snapshot_symbolic(GTK_SYMBOLIC_PAINTABLE(paintable), snapshot, symbolFrame_.width,
                                                     symbolFrame_.height, colors, 4);
            gtk_snapshot_restore(snapshot);
            g_object_unref(paintable);
        }
    }
    PangoRectangle logical;
    pango_layout_get_pixel_extents(titleLayout_, nullptr, &logical);
    gtk_snapshot_save(snapshot);
    graphene_point_t at{
        static_cast<float>(titleFrame_.x + std::floor(0.5 * (titleFrame_.width - logical.width) - logical.x)),
        static_cast<float>(titleFrame_.y + std::floor((titleFrame_.height - logical.height) * 0.5))};
    gtk_snapshot_translate(snapshot, &at);
    gtk_snapshot_append_layout(snapshot, titleLayout_, &color);
    gtk_snapshot_restore(snapshot);
}

void BookCoverContent::releaseFaceRows() {
    for (GdkTexture*& rows : faceRows_) {
        if (rows) g_object_unref(rows);
        rows = nullptr;
    }
    faceCornerRows_ = 0;
}

bool BookCoverContent::makeFaceRows(int cornerRows) {
    // Rows made stand for the texture shown: a new texture releases them (set).
    if (faceRows_[0] && faceCornerRows_ == cornerRows) return true;
    releaseFaceRows();
    const int height = gdk_texture_get_height(texture_);
    faceRows_[0] = coverTextureRows(texture_, 0, cornerRows);
    faceRows_[1] = coverTextureRows(texture_, cornerRows, height - 2 * cornerRows);
    faceRows_[2] = coverTextureRows(texture_, height - cornerRows, cornerRows);
    if (!faceRows_[0] || !faceRows_[1] || !faceRows_[2]) {
        releaseFaceRows();
        return false;
    }
    faceCornerRows_ = cornerRows;
    return true;
}

// The face inside its rounded corners: the image, or the placeholder's background. Only the rows
// that hold the corners go through the rounded clip, for the renderer tests every pixel of a
// clipped node against the corners, and a grid that scrolls draws many new faces in a frame. An
// image is cut into runs of whole rows of its own pixels; the rows between are drawn unclipped.
void BookCoverContent::snapshotFace(GtkSnapshot* snapshot, const CoverLayout& cover, ColorScheme scheme) {
    const CoverRect& face = cover.face;
    if (face.width <= 0 || face.height <= 0 || (!texture_ && !cover.thick)) return;
    const double radius = cover.thick ? cover.metrics.radius : 0;
    const auto gray = static_cast<float>(coverPlaceholderGray(scheme));
    const GdkRGBA background{gray, gray, gray, 1};
    const auto draw = [&](GdkTexture* texture, double y, double height) {
        const graphene_rect_t bounds = coverGrapheneRect(CoverRect{face.x, y, face.width, height});
        if (texture) {
            gtk_snapshot_append_texture(snapshot, texture, &bounds);
        } else {
            gtk_snapshot_append_color(snapshot, &background, &bounds);
        }
    };
    // The height of the top and of the bottom run; 0 draws the face whole.
    double cornerHeight = 0;
    if (radius > 0 && texture_) {
        const int rows = gdk_texture_get_height(texture_);
        const int cornerRows = static_cast<int>(std::ceil(radius * rows / face.height)) + 1;
        if (rows > 2 * cornerRows && makeFaceRows(cornerRows)) cornerHeight = cornerRows * face.height / rows;
    } else if (radius > 0 && face.height > 2 * (radius + 1)) {
        cornerHeight = radius + 1;
    }
    const GskRoundedRect clip = coverRoundedFace(face, radius);
    if (cornerHeight <= 0) {
        if (radius > 0) gtk_snapshot_push_rounded_clip(snapshot, &clip);
        draw(texture_, face.y, face.height);
        if (radius > 0) gtk_snapshot_pop(snapshot);
        return;
    }
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
    draw(texture_ ? faceRows_[0] : nullptr, face.y, cornerHeight);
    draw(texture_ ? faceRows_[2] : nullptr, face.maxY() - cornerHeight, cornerHeight);
    gtk_snapshot_pop(snapshot);
    draw(texture_ ? faceRows_[1] : nullptr, face.y + cornerHeight, face.height - 2 * cornerHeight);
}

void BookCoverContent::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& wrapped) {
    GtkSnapshot* snapshot = wrapped->gobj();
    if (get_width() <= 0 || get_height() <= 0) return;
    const CoverLayout cover = layout();
    const ColorScheme scheme = ui::prefersDarkStyle() ? ColorScheme::dark : ColorScheme::light;
    const CoverRect& face = cover.face;
    // The shadow and the page edges; an opaque face hides what lies under it.
    const bool opaqueFace = cover.thick && (!texture_ || coverTextureIsOpaque(texture_));
    const CoverBackdropStyle backdropStyle{shadow_, scheme, get_scale_factor(), opaqueFace, faceOnWindowBackground_};
    const graphene_rect_t faceBounds = coverGrapheneRect(face);
    const auto placeholderText = [&] {
        // A long title stops at the face's edge.
        gtk_snapshot_push_clip(snapshot, &faceBounds);
        snapshotPlaceholder(snapshot);
        gtk_snapshot_pop(snapshot);
    };
    // A placeholder's cover is drawn once for every placeholder of its size.
    if (!texture_ && face.width > 0 && face.height > 0 &&
        appendCoverBackdrop(snapshot, cover, backdropStyle, CoverLayer::placeholder)) {
        placeholderText();
        return;
    }
    appendCoverBackdrop(snapshot, cover, backdropStyle);
    if (face.width <= 0 || face.height <= 0) return;
    snapshotFace(snapshot, cover, scheme);
    if (!texture_) placeholderText();
    // The spine's shading and the hairline.
    appendCoverBackdrop(snapshot, cover, backdropStyle, CoverLayer::overFace);
}

// ---- CoverViewGate ----------------------------------------------------------------------------

// The covers of one scrolled window that wait to be in view. While any waits, it looks at them at
// the frames after a scroll, a change of the view's size or a cover's arrival, and lets those in
// view for two frames in a row load; it stops looking while nothing moves.
class CoverViewGate {
public:
    static CoverViewGate* of(BookCover& cover) {
        GtkWidget* scroller = gtk_widget_get_ancestor(GTK_WIDGET(cover.gobj()), GTK_TYPE_SCROLLED_WINDOW);
        if (!scroller) return nullptr;
        static const GQuark key = g_quark_from_static_string("quillary-cover-view-gate");
        auto* gate = static_cast<CoverViewGate*>(g_object_get_qdata(G_OBJECT(scroller), key));
        if (!gate) {
            gate = new CoverViewGate(scroller);
            g_object_set_qdata_full(G_OBJECT(scroller), key, gate,
                                    [](gpointer data) { delete static_cast<CoverViewGate*>(data); });
        }
        return gate;
    }

    void wait(BookCover& cover) {
        cover.gate_ = this;
        cover.framesInView_ = 0;
        waiting_.push_back(&cover);
        look();
    }

    void forget(BookCover& cover) {
        cover.gate_ = nullptr;
        std::erase(waiting_, &cover);
    }

private:
    explicit CoverViewGate(GtkWidget* scroller) : scroller_(scroller) {
        for (GtkAdjustment* adjustment : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)),
                                          gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller))}) {
            if (!adjustment) continue;
            for (const char* signal : {"value-changed", "changed"}) {
                const gulong handler = g_signal_connect_swapped(
                    adjustment, signal, G_CALLBACK(+[](CoverViewGate* gate) { gate->look(); }), this);
                handlers_.emplace_back(G_OBJECT(adjustment), handler);
                g_object_ref(adjustment);
            }
        }
    }

    ~CoverViewGate() {
        for (auto& [object, handler] : handlers_) {
            g_signal_handler_disconnect(object, handler);
            g_object_unref(object);
        }
        for (BookCover* cover : waiting_) cover->gate_ = nullptr;
    }

    // Looks at the waiting covers at the next two frames (the first may still show the views as
    // they were before the change).
    void look() {
        framesToLook_ = 2;
        if (tick_ != 0 || waiting_.empty()) return;
        // No destroy notice: the gate goes with the scrolled window's data, and GTK may drop the
        // window's tick callbacks after that; the callback itself runs only while both live.
        tick_ = gtk_widget_add_tick_callback(
            scroller_,
            +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
                auto* gate = static_cast<CoverViewGate*>(data);
                if (gate->onFrame()) return G_SOURCE_CONTINUE;
                gate->tick_ = 0;
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    bool onFrame() {
        const float width = static_cast<float>(gtk_widget_get_width(scroller_));
        const float height = static_cast<float>(gtk_widget_get_height(scroller_));
        const graphene_rect_t view{{0, 0}, {width, height}};
        bool confirming = false;
        std::vector<BookCover*> shown;
        for (BookCover* cover : waiting_) {
            graphene_rect_t bounds;
            const bool inView = gtk_widget_compute_bounds(GTK_WIDGET(cover->gobj()), scroller_, &bounds) &&
                                graphene_rect_intersection(&bounds, &view, nullptr);
            if (!inView) {
                cover->framesInView_ = 0;
            } else if (++cover->framesInView_ >= 2) {
                shown.push_back(cover);
            } else {
                confirming = true;
            }
        }
        for (BookCover* cover : shown) {
            forget(*cover);
            cover->model_.appear(cover->main_);
        }
        // A cover in view once is looked at again at the next frame.
        if (confirming) framesToLook_ = std::max(framesToLook_, 2);
        --framesToLook_;
        return !waiting_.empty() && framesToLook_ > 0;
    }

    GtkWidget* scroller_;
    std::vector<std::pair<GObject*, gulong>> handlers_;
    std::vector<BookCover*> waiting_;
    guint tick_ = 0;
    int framesToLook_ = 0;
};

// ---- BookCover --------------------------------------------------------------------------------

BookCover::BookCover(catalog::Book book, CoverSource& source, std::int64_t generation, bool showsThickness,
                     double maxPixel, Executor& main)
    : Glib::ObjectBase("QuillaryBookCover"),
      model_(std::move(book), source, generation, showsThickness, maxPixel),
      main_(main) {
    set_name("bookCover");
    set_overflow(Gtk::Overflow::VISIBLE);
    content_.set_parent(*this);
    unparentChildrenOnDestroy(*this);
    // The image is decorative: the title beside it says what it shows.
    hideFromAssistiveTechnology(content_);
    model_.changed = [this] { refresh(); };
    refresh();
}

BookCover::~BookCover() {
    if (gate_) gate_->forget(*this);
    model_.changed = nullptr;
    model_.disappear();
    unparentChildren(*this);
    if (texture_) g_object_unref(texture_);
}

void BookCover::update(catalog::Book book, std::int64_t generation) {
    model_.update(std::move(book), generation);
    refresh();
}

void BookCover::refresh() {
    const std::optional<Image> image = model_.image();
    const void* source = image ? static_cast<const void*>(image->vipsImage()) : nullptr;
    if (source != textureSource_) {
        if (texture_) g_object_unref(texture_);
        texture_ = image ? makeCoverTexture(*image) : nullptr;
        textureSource_ = source;
    }
    const CoverFaceKey::Value before = content_.face();
    content_.set(texture_, model_.book().title, model_.thickness(), model_.rightToLeft());
    // A cover of another shape than the placeholder's moves the face: what is placed on it (the
    // cell's marks) is placed again.
    if (content_.face() != before) queue_resize();
}

void BookCover::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
    content_.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
}

void BookCover::size_allocate_vfunc(int width, int height, int baseline) {
    content_.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

void BookCover::on_map() {
    Gtk::Widget::on_map();
    if (CoverViewGate* gate = CoverViewGate::of(*this)) {
        gate->wait(*this);
        return;
    }
    model_.appear(main_);
}

void BookCover::on_unmap() {
    if (gate_) gate_->forget(*this);
    model_.disappear();
    Gtk::Widget::on_unmap();
}

// ---- ColumnLabel --------------------------------------------------------------------------------

ColumnLabel::ColumnLabel() : Glib::ObjectBase("QuillaryColumnLabel") {}

// Measured for the width it is given even when it does not wrap: an ellipsized line is then laid
// out once, at the width it is drawn at.
Gtk::SizeRequestMode ColumnLabel::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void ColumnLabel::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        minimum = natural = 0;
        return;
    }
    // The label's own layout, which its allocation sets to the same width (no new layout then).
    auto* label = const_cast<GtkLabel*>(gobj());
    PangoLayout* layout = gtk_label_get_layout(label);
    const bool narrows = gtk_label_get_wrap(label) || gtk_label_get_ellipsize(label) != PANGO_ELLIPSIZE_NONE;
    pango_layout_set_width(layout, narrows && forSize >= 0 ? forSize * PANGO_SCALE : -1);
    int height = 0;
    pango_layout_get_size(layout, nullptr, &height);
    minimum = natural = PANGO_PIXELS_CEIL(height);
    const int baseline = pango_layout_get_baseline(layout);
    minimumBaseline = naturalBaseline = baseline > 0 ? PANGO_PIXELS_CEIL(baseline) : baseline;
}

// ---- BookTitle --------------------------------------------------------------------------------

BookTitle::BookTitle(const std::string& title, bool unread, bool inColumn)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, unreadIndent - 8) {
    set_name("bookTitle");
    label_ = inColumn ? Gtk::make_managed<ColumnLabel>() : Gtk::make_managed<Gtk::Label>();
    label_->set_name("bookTitleText");
    label_->set_xalign(0);
    label_->set_valign(Gtk::Align::BASELINE);
    append(*label_);
    show(title, unread);
}

void BookTitle::show(const std::string& title, bool unread) {
    unread_ = unread;
    ui::setPlainText(*label_, title);
    if (unread && !dot_) {
        auto* dot = makeSymbolImage("circle.fill", 8);
        dot->set_name("unreadMark");
        dot->add_css_class("accent");
        // The dot's bottom sits 2 points above the title's first baseline.
        dot->set_valign(Gtk::Align::BASELINE);
        dot->set_margin_bottom(2);
        hideFromAssistiveTechnology(*dot);
        prepend(*dot);
        dot_ = dot;
    }
    if (dot_) dot_->set_visible(unread);
    // One element: "Unread" and the title together.
    const std::string label = unread ? ui::text("Unread") + ", " + title : title;
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

// ---- BookCard ---------------------------------------------------------------------------------

namespace {
// The card width of the shelf a card stands on; none off a shelf.
std::optional<double> shelfCardWidth(const BookCardInput& input) {
    return input.shelf ? std::optional<double>(input.shelf->cardWidth) : std::nullopt;
}

// The first of the widgets that exists: where a line is placed before.
Gtk::Widget* firstOf(std::initializer_list<Gtk::Widget*> widgets) {
    for (Gtk::Widget* widget : widgets) {
        if (widget) return widget;
    }
    return nullptr;
}
}  // namespace

BookCard::BookCard(BookCardInput input, CoverSource& source, Executor& main)
    : Glib::ObjectBase("QuillaryBookCard"), input_(std::move(input)) {
    set_name("bookCard");
    set_overflow(Gtk::Overflow::VISIBLE);
    const catalog::Book& book = input_.book;
    if (input_.shelf) {
        board_ = std::make_unique<library_views::BookshelfBoard>(*input_.shelf, input_.coverHeight);
        board_->set_parent(*this);
    }
    unparentChildrenOnDestroy(*this);

    cover_ = Gtk::make_managed<BookCover>(book, source, input_.coverGeneration, true, maxPixel, main);
    cover_->content().setShadow(true);
    cover_->set_size_request(-1, static_cast<int>(std::lround(input_.coverHeight)));
    cover_->set_margin_bottom(static_cast<int>(
        std::lround(shelfCoverPadding(shelfCardWidth(input_)))));
    cover_->set_parent(*this);

    title_ = Gtk::make_managed<BookTitle>(book.title, input_.unread, true);
    title_->add_css_class("heading");
    Gtk::Label& titleLabel = title_->label();
    titleLabel.set_wrap(true);
    titleLabel.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    titleLabel.set_lines(2);
    titleLabel.set_ellipsize(Pango::EllipsizeMode::END);
    titleLabel.set_max_width_chars(1);
    titleLabel.set_hexpand(true);
    // Two lines are always reserved.
    titleLabel.add_css_class("heading");
    titleLabel.set_size_request(-1, twoLineHeight(titleLabel));
    titleLabel.set_yalign(0);
    title_->set_parent(*this);
    showLines();
}

bool BookCard::rebind(BookCardInput input) {
    if (input.coverHeight != input_.coverHeight || shelfCardWidth(input) != shelfCardWidth(input_) ||
        input.coverSpace != input_.coverSpace)
        return false;
    input_ = std::move(input);
    cover_->update(input_.book, input_.coverGeneration);
    title_->show(input_.book.title, input_.unread);
    showLines();
    return true;
}

// Each line goes in its place among the card's children whenever it is first made: the parts
// stand in the order of `parts`.
void BookCard::placeLine(Gtk::Widget& line, Gtk::Widget* before) {
    if (before) {
        line.insert_before(*this, *before);
    } else {
        line.set_parent(*this);
    }
}

void BookCard::showLines() {
    const catalog::Book& book = input_.book;
    parts_ = {"cover", "title"};
    // Made in reverse order, so that each is placed before the next line that exists.
    if (!input_.tags.empty()) {
        if (!tags_ || tags_->model().tags != input_.tags) {
            Gtk::Widget* was = tags_;
            tags_ = Gtk::make_managed<library_views::TagLine>(library_views::TagLineModel{input_.tags});
            placeLine(*tags_, nullptr);
            if (was) was->unparent();
        }
    } else if (tags_) {
        tags_->unparent();
        tags_ = nullptr;
    }
    if (book.rating >= 1) {
        if (!stars_ || stars_->model().rating != book.rating) {
            Gtk::Widget* was = stars_;
            stars_ = Gtk::make_managed<RatingStars>(RatingStarsModel{book.rating, 10});
            stars_->set_halign(Gtk::Align::START);
            placeLine(*stars_, firstOf({was, tags_}));
            if (was) was->unparent();
        }
    } else if (stars_) {
        stars_->unparent();
        stars_ = nullptr;
    }
    const std::optional<std::int64_t> pages = book.knownPageCount();
    if (pages && !pages_) {
        pages_ = Gtk::make_managed<Gtk::Label>();
        pages_->set_name("bookPages");
        pages_->add_css_class("caption");
        pages_->add_css_class("dim-label");
        pages_->set_xalign(0);
        placeLine(*pages_, firstOf({stars_, tags_}));
    }
    if (pages_) {
        if (pages) ui::setPlainText(*pages_, ui::pluralFormat("%lld page", "%lld pages", *pages));
        pages_->set_visible(pages.has_value());
    }
    if (!book.author.empty() && !author_) {
        author_ = Gtk::make_managed<ColumnLabel>();
        author_->set_name("bookAuthor");
        author_->add_css_class("caption");
        author_->add_css_class("dim-label");
        author_->set_xalign(0);
        author_->set_single_line_mode(true);
        author_->set_ellipsize(Pango::EllipsizeMode::END);
        author_->set_max_width_chars(1);
        author_->set_hexpand(true);
        placeLine(*author_, firstOf({pages_, stars_, tags_}));
    }
    if (author_) {
        if (!book.author.empty()) ui::setPlainText(*author_, book.author);
        author_->set_visible(!book.author.empty());
    }
    if (!book.author.empty()) parts_.push_back("author");
    if (pages) parts_.push_back("pages");
    if (stars_) parts_.push_back("rating");
    if (tags_) parts_.push_back("tags");
}

BookCard::~BookCard() { unparentChildren(*this); }

void BookCard::setOnWindowBackground(bool onBackground) {
    cover_->content().setFaceOnWindowBackground(onBackground && !board_);
}

std::vector<std::string> BookCard::parts() const { return parts_; }

std::optional<CoverGeometryMatch> BookCard::coverGeometry() const {
    if (!input_.coverSpace) return std::nullopt;
    return CoverGeometryMatch{*input_.coverSpace, input_.book.id};
}

Gtk::SizeRequestMode BookCard::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

// The parts stand in a column `spacing` apart, each as wide as the card and as high as it asks
// for that width, from the top; the board hangs outside the card and does not count.
void BookCard::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    int shown = 0;
    for (const Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        if (child == board_.get() || !child->get_visible()) continue;
        int childMinimum = 0, childNatural = 0, ignored = 0;
        if (orientation == Gtk::Orientation::HORIZONTAL) {
            child->measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
            minimum = std::max(minimum, childMinimum);
            natural = std::max(natural, childNatural);
        } else {
            child->measure(orientation, forSize, childMinimum, childNatural, ignored, ignored);
            minimum += childMinimum;
            natural += childNatural;
        }
        ++shown;
    }
    if (orientation == Gtk::Orientation::VERTICAL && shown > 1) {
        minimum += static_cast<int>(spacing) * (shown - 1);
        natural += static_cast<int>(spacing) * (shown - 1);
    }
}

void BookCard::size_allocate_vfunc(int width, int, int) {
    if (board_) {
        const library_views::BoardMetrics& metrics = board_->metrics();
        int minimum = 0;
        int natural = 0;
        int ignored = 0;
        board_->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, ignored, ignored);
        board_->size_allocate(Gtk::Allocation(static_cast<int>(std::lround(metrics.offsetX)),
                                              static_cast<int>(std::lround(metrics.offsetY)),
                                              static_cast<int>(library_views::BoardMetrics::width), natural),
                              -1);
    }
    int y = 0;
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        if (child == board_.get() || !child->get_visible()) continue;
        int childMinimum = 0, childNatural = 0, ignored = 0;
        child->measure(Gtk::Orientation::VERTICAL, width, childMinimum, childNatural, ignored, ignored);
        child->size_allocate(Gtk::Allocation(0, y, width, childNatural), -1);
        y += childNatural + static_cast<int>(spacing);
    }
}

CoverRect BookCard::coverFrame() const {
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(const_cast<GtkWidget*>(GTK_WIDGET(cover_->gobj())),
                                   const_cast<GtkWidget*>(GTK_WIDGET(gobj())), &bounds))
        return CoverRect{};
    return CoverRect{graphene_rect_get_x(&bounds), graphene_rect_get_y(&bounds), graphene_rect_get_width(&bounds),
                     graphene_rect_get_height(&bounds)};
}

CoverFaceKey::Value BookCard::coverFace() const {
    CoverFaceKey::Value face = cover_->content().face();
    if (!face) return face;
    const CoverRect frame = coverFrame();
    face->x += frame.x;
    face->y += frame.y;
    return face;
}

double coverBottom(Gtk::Widget& widget) {
    if (auto* card = dynamic_cast<BookCard*>(&widget)) return card->coverBottom();
    return widget.get_height();
}

double coverCenter(Gtk::Widget& widget) {
    if (auto* card = dynamic_cast<BookCard*>(&widget)) return card->coverCenter();
    return widget.get_width() / 2.0;
}

}  // namespace quillary::shell
