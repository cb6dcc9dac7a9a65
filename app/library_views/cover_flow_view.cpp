#include "app/library_views/cover_flow_view.h"

#include <algorithm>
#include <cmath>

#include <gdkmm/frameclock.h>
#include <graphene.h>
#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include "app/document_import/previews/cover_images.h"
#include "app/page_turn/page_block.h"
#include "app/widgets/cover_texture.h"
#include "app/widgets/model/cover_drawing.h"
#include "platform/graphics/graphics_context.h"
#include "platform/ui/ui_runtime.h"

namespace quillary::library_views {
namespace {

// Without a worker the gallery shows what the cover cache holds and loads nothing.
class NoCoverSource final : public shell::CoverSource {
public:
    std::filesystem::path root() const override { return {}; }
    Task<std::optional<Bytes>> makeCover(catalog::Book) override { co_return std::nullopt; }
};

GdkRGBA rgba(double red, double green, double blue, double alpha) {
    return {static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue), static_cast<float>(alpha)};
}

// The stage's one background: the window's (Adwaita's light and dark window colours).
GdkRGBA stageBackground(bool dark) {
    return dark ? rgba(0x24 / 255.0, 0x24 / 255.0, 0x24 / 255.0, 1) : rgba(0xfa / 255.0, 0xfa / 255.0, 0xfa / 255.0, 1);
}

graphene_point_t point(double x, double y) {
    graphene_point_t p;
    graphene_point_init(&p, static_cast<float>(x), static_cast<float>(y));
    return p;
}

graphene_rect_t rect(double x, double y, double width, double height) {
    graphene_rect_t r;
    graphene_rect_init(&r, static_cast<float>(x), static_cast<float>(y), static_cast<float>(width),
                       static_cast<float>(height));
    return r;
}

// The face as a 4 × 4 matrix acting on row vectors (x, y, z, 1). GTK's cairo renderer draws no
// projective transform (it fills the node with its fallback pink instead), so for it the face
// becomes an upright rectangle: a flat gallery rather than GTK's fallback pink.
void pushFace(GtkSnapshot* snapshot, CoverFlowGeometry::Face face, double width, double height, bool projective) {
    if (!projective) {
        // Each face as an upright rectangle: its projected width, the mean of its two edges'
        // heights, centred on its middle line, so covers and reflections stay in one line.
        const CoverFlowGeometry::ScreenPoint start = face.project(0, height / 2);
        const CoverFlowGeometry::ScreenPoint end = face.project(width, height / 2);
        const double leftHeight = face.project(0, height).y - face.project(0, 0).y;
        const double rightHeight = face.project(width, height).y - face.project(width, 0).y;
        const double across = (end.x - start.x) / width;
        const double down = (leftHeight + rightHeight) / 2 / height;
        const double middle = (start.y + end.y) / 2;
        gtk_snapshot_save(snapshot);
        graphene_point_t shift = point(static_cast<float>(start.x), static_cast<float>(middle - down * height / 2));
        gtk_snapshot_translate(snapshot, &shift);
        gtk_snapshot_scale(snapshot, static_cast<float>(across), static_cast<float>(down));
        return;
    }
    const float values[16] = {
        static_cast<float>(face.m11),
        static_cast<float>(face.m12),
        0,
        static_cast<float>(face.m13),
        static_cast<float>(face.m21),
        static_cast<float>(face.m22),
        0,
        static_cast<float>(face.m23),
        0,
        0,
        1,
        0,
        static_cast<float>(face.m31),
        static_cast<float>(face.m32),
        0,
        static_cast<float>(face.m33),
    };
    graphene_matrix_t matrix;
    graphene_matrix_init_from_float(&matrix, values);
    gtk_snapshot_save(snapshot);
    gtk_snapshot_transform_matrix(snapshot, &matrix);
}

// Multiplies red, green and blue by `level`, alpha kept.
void pushMultiply(GtkSnapshot* snapshot, double level) {
    const auto l = static_cast<float>(level);
    const float values[16] = {l, 0, 0, 0, 0, l, 0, 0, 0, 0, l, 0, 0, 0, 0, 1};
    graphene_matrix_t matrix;
    graphene_matrix_init_from_float(&matrix, values);
    graphene_vec4_t offset;
    graphene_vec4_init(&offset, 0, 0, 0, 0);
    gtk_snapshot_push_color_matrix(snapshot, &matrix, &offset);
}

void mirror(GtkSnapshot* snapshot, double width) {
    graphene_point_t shift = point(static_cast<float>(width), 0);
    gtk_snapshot_translate(snapshot, &shift);
    gtk_snapshot_scale(snapshot, -1, 1);
}

void appendBorder(GtkSnapshot* snapshot, const GskRoundedRect& outline, double width, const GdkRGBA& color) {
    const float widths[4] = {static_cast<float>(width), static_cast<float>(width), static_cast<float>(width),
                             static_cast<float>(width)};
    const GdkRGBA colors[4] = {color, color, color, color};
    gtk_snapshot_append_border(snapshot, &outline, widths, colors);
}

}  // namespace

// ---- CoverFlowBook ------------------------------------------------------------------------------

CoverFlowBook::CoverFlowBook(const shell::CoverFlowItem& item, shell::CoverSource& source, std::int64_t generation)
    : model_(item.book, source, generation, false, 720) {}

CoverFlowBook::~CoverFlowBook() {
    model_.changed = nullptr;
    model_.disappear();
    if (texture_) g_object_unref(texture_);
}

GdkTexture* CoverFlowBook::texture() {
    const std::optional<Image> image = model_.image();
    const void* source = image ? static_cast<const void*>(image->vipsImage()) : nullptr;
    if (source != textureSource_) {
        if (texture_) g_object_unref(texture_);
        const bool drawable = image && image->size().width >= 1 && image->size().height >= 1;
        texture_ = drawable ? shell::makeCoverTexture(*image) : nullptr;
        textureSource_ = source;
    }
    return texture_;
}

std::optional<PixelSize> CoverFlowBook::imageSize() {
    const std::optional<Image> image = model_.image();
    return image ? std::optional<PixelSize>(image->size()) : std::nullopt;
}

// ---- CoverFlowStage -----------------------------------------------------------------------------

namespace {
std::shared_ptr<CoverFlowLivePosition>& sharedLivePosition() {
    // Made once, when the first gallery comes on screen; the galleries the listing rebuilds share it.
    static std::shared_ptr<CoverFlowLivePosition> live = std::make_shared<CoverFlowLivePosition>();
    return live;
}
}  // namespace

CoverFlowStage::CoverFlowStage(shell::CoverFlowInput input, Executor& main)
    : Glib::ObjectBase("QuillaryCoverFlowStage"), main_(main) {
    set_name("coverFlow");
    set_focusable(true);
    set_overflow(Gtk::Overflow::HIDDEN);
    set_hexpand(true);
    set_vexpand(true);
    if (input.worker) {
        source_ = &shell::workerCoverSource(*input.worker);
    } else {
        ownSource_ = std::make_unique<NoCoverSource>();
        source_ = ownSource_.get();
    }
    model_ = std::make_unique<CoverFlowModel>(std::move(input), sharedLivePosition(), [this] { return now(); });
    model_->reduceMotion = !ui::animationsEnabled();
    model_->changed = [this] { moved(); };
    model_->phaseChanged = [this](ScrollPhase) { keepTicking(); };

    auto scroll = Gtk::EventControllerScroll::create();
    scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES | Gtk::EventControllerScroll::Flags::KINETIC);
    scroll->signal_scroll_begin().connect([this] { model_->scroller().beginDrag(); });
    scroll->signal_scroll().connect(
        [this, scroll = scroll.get()](double dx, double dy) {
            const double delta = std::abs(dx) >= std::abs(dy) ? dx : dy;
            if (delta == 0) return true;
            if (gtk_event_controller_scroll_get_unit(scroll->gobj()) == GDK_SCROLL_UNIT_WHEEL) {
                model_->step(delta > 0 ? 1 : -1);
            } else {
                model_->scroller().dragBy(delta);
            }
            keepTicking();
            return true;
        },
        false);
    scroll->signal_scroll_end().connect([this] {
        if (model_->scroller().phase() == ScrollPhase::interacting) model_->scroller().endDrag(0, now());
        keepTicking();
    });
    // Touchpad flicks: the velocity GTK measured when the fingers left, in points per second.
    scroll->signal_decelerate().connect([this](double vx, double vy) {
        const double velocity = std::abs(vx) >= std::abs(vy) ? vx : vy;
        model_->scroller().flick(velocity, now());
        keepTicking();
    });
    add_controller(scroll);

    // Drags move the row; a press that does not move is a click.
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->signal_drag_begin().connect([this](double x, double y) {
        dragging_ = false;
        dragLast_ = 0;
        dragStartX_ = x;
        dragStartY_ = y;
        dragSamples_.clear();
    });
    drag->signal_drag_update().connect([this](double dx, double) {
        if (!dragging_ && std::abs(dx) < 4) return;
        if (!dragging_) {
            dragging_ = true;
            model_->scroller().beginDrag();
        }
        model_->scroller().dragBy(-(dx - dragLast_));
        dragLast_ = dx;
        dragSamples_.push_back({now(), model_->scroller().offset()});
        if (dragSamples_.size() > 8) dragSamples_.erase(dragSamples_.begin());
    });
    drag->signal_drag_end().connect([this](double, double) {
        if (!dragging_) {
            grab_focus();
            model_->handleTap(dragStartX_, dragStartY_);
            keepTicking();
            return;
        }
        dragging_ = false;
        double velocity = 0;
        const double time = now();
        // The speed over the last tenth of a second; none when the pointer rested before letting go.
        for (const Sample& sample : dragSamples_) {
            if (time - sample.time <= 0.1 && time - sample.time > 0.005) {
                velocity = (model_->scroller().offset() - sample.offset) / (time - sample.time);
                break;
            }
        }
        model_->scroller().endDrag(velocity, time);
        keepTicking();
    });
    add_controller(drag);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            bool handled = false;
            if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left)
                handled = model_->handleKey(CoverFlowKey::left);
            else if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right)
                handled = model_->handleKey(CoverFlowKey::right);
            else if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter)
                handled = model_->handleKey(CoverFlowKey::enter);
            keepTicking();
            return handled;
        },
        false);
    add_controller(keys);

    // One element for assistive technology: the centred title and "8 of 20".
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 0.0,
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_MAX,
                                   static_cast<double>(std::max<std::int64_t>(model_->count() - 1, 0)), -1);
    updateAccessible();
}

CoverFlowStage::~CoverFlowStage() {
    if (tick_) remove_tick_callback(tick_);
    books_.clear();
    clearDrawings();
}

double CoverFlowStage::now() const {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(const_cast<GtkWidget*>(gobj())))
        return static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1e6;
    return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

void CoverFlowStage::moved() {
    updateAccessible();
    queue_draw();
}

void CoverFlowStage::updateAccessible() {
    const std::string label = model_->accessibleLabel();
    const std::string value = model_->accessibleValue();
    const std::optional<std::int64_t> index = model_->centeredIndex();
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(),
                                   GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, value.c_str(), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
                                   index ? static_cast<double>(*index) : 0.0, -1);
}

void CoverFlowStage::keepTicking() {
    model_->reduceMotion = !ui::animationsEnabled();
    if (tick_ || !model_->scroller().moving()) return;
    tick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
        const bool moving = model_->scroller().advance(static_cast<double>(clock->get_frame_time()) / 1e6);
        if (!moving) tick_ = 0;
        return moving;
    });
}

void CoverFlowStage::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                   int& naturalBaseline) const {
    minimum = orientation == Gtk::Orientation::HORIZONTAL ? 40 : 60;
    natural = orientation == Gtk::Orientation::HORIZONTAL ? 800 : 400;
    minimumBaseline = -1;
    naturalBaseline = -1;
}

void CoverFlowStage::size_allocate_vfunc(int width, int height, int) { model_->setStageSize(width, height); }

void CoverFlowStage::on_map() {
    Gtk::Widget::on_map();
    mapped_ = true;
    if (model_->input().takesFocus) grab_focus();
    model_->appear();
    syncBooks();
}

void CoverFlowStage::on_unmap() {
    mapped_ = false;
    for (auto& [index, book] : books_) book->model().disappear();
    Gtk::Widget::on_unmap();
}

void CoverFlowStage::syncBooks() {
    const CoverFlowGeometry::IndexRange range =
        model_->stage().flow.visibleRange(model_->count(), model_->position(), model_->stage().size.width);
    // Only the visible range is built; covers leaving it go with their loads.
    std::erase_if(books_,
                  [&](const auto& entry) { return entry.first < range.lowerBound || entry.first >= range.upperBound; });
    for (std::int64_t index = range.lowerBound; index < range.upperBound; ++index) {
        if (books_.contains(index)) continue;
        auto book = std::make_unique<CoverFlowBook>(model_->items()[static_cast<std::size_t>(index)], *source_,
                                                    model_->input().coverGeneration);
        book->model().changed = [this] { queue_draw(); };
        if (mapped_) book->model().appear(main_);
        books_.emplace(index, std::move(book));
    }
}

void CoverFlowStage::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    drawFrame(snapshot->gobj(), std::nullopt);
}

void CoverFlowStage::drawFrame(GtkSnapshot* snapshot, std::optional<bool> projective) {
    if (projective) {
        projective_ = *projective;
    } else {
        GtkNative* native = gtk_widget_get_native(GTK_WIDGET(gobj()));
        GskRenderer* renderer = native ? gtk_native_get_renderer(native) : nullptr;
        projective_ = !renderer || !GSK_IS_CAIRO_RENDERER(renderer);
    }
    syncBooks();
    const Stage& stage = model_->stage();
    const bool dark = ui::prefersDarkStyle();
    const GdkRGBA background = stageBackground(dark);
    const graphene_rect_t whole = rect(0, 0, stage.size.width, stage.size.height);
    gtk_snapshot_append_color(snapshot, &background, &whole);
    const std::vector<CoverFlowModel::Visible> covers = model_->visibleCovers();
    if (covers.empty()) return;

    // The reflections, kept inside their band and faded towards the background over it (GTK 4.8
    // has no mask node): they lie below every cover's baseline, so they go first.
    const double bandTop = 0.15 * stage.cover.height + stage.eye.y;
    const double bandHeight = 0.75 * stage.cover.height;
    const graphene_rect_t band = rect(0, bandTop, stage.size.width, bandHeight);
    gtk_snapshot_push_clip(snapshot, &band);
    gtk_snapshot_push_opacity(snapshot, dark ? 0.3 : 0.18);
    for (const CoverFlowModel::Visible& visible : covers) drawCard(snapshot, visible, true);
    gtk_snapshot_pop(snapshot);
    const graphene_point_t fadeStart = point(0, static_cast<float>(bandTop + 0.45 * bandHeight));
    const graphene_point_t fadeEnd = point(0, static_cast<float>(bandTop + bandHeight));
    GdkRGBA clear = background;
    clear.alpha = 0;
    const GskColorStop stops[2] = {{0, clear}, {1, background}};
    const graphene_rect_t fade = rect(0, bandTop + 0.45 * bandHeight, stage.size.width, 0.55 * bandHeight);
    gtk_snapshot_append_linear_gradient(snapshot, &fade, &fadeStart, &fadeEnd, stops, 2);
    gtk_snapshot_pop(snapshot);

    for (const CoverFlowModel::Visible& visible : covers) drawCard(snapshot, visible, false);
    for (const CoverFlowModel::Visible& visible : model_->visibleFlags())
        drawFlag(snapshot, model_->flagPlacement(visible.index));
}

void CoverFlowStage::drawCard(GtkSnapshot* snapshot, const CoverFlowModel::Visible& visible, bool reflection) {
    auto found = books_.find(visible.index);
    if (found == books_.end()) return;
    CoverFlowBook& book = *found->second;
    const shell::CoverFlowItem& item = model_->items()[static_cast<std::size_t>(visible.index)];
    const CoverFlowCard card = CoverFlowCard::make(model_->stage(), visible.offset, item.pages,
                                                   item.book.readingDirection == catalog::ReadingDirection::rightToLeft,
                                                   book.imageSize(), ui::prefersDarkStyle());
    const std::optional<bool> chosen = model_->chosen(visible.index);
    for (const CoverFlowLayer& layer : reflection ? card.reflection : card.main)
        drawLayer(snapshot, card, layer, book, item, reflection ? std::nullopt : chosen);
}

void CoverFlowStage::drawLayer(GtkSnapshot* snapshot, const CoverFlowCard& card, const CoverFlowLayer& layer,
                               CoverFlowBook& book, const shell::CoverFlowItem& item, std::optional<bool> chosen) {
    const bool dark = ui::prefersDarkStyle();
    const double width = layer.box.width;
    const double height = layer.box.height;
    if (!(width > 0) || !(height > 0)) return;
    pushFace(snapshot, layer.face, width, height, projective_);
    if (layer.opacity < 1) gtk_snapshot_push_opacity(snapshot, layer.opacity);
    if (layer.multiply < 1) pushMultiply(snapshot, layer.multiply);
    const graphene_rect_t box = rect(0, 0, width, height);
    GdkTexture* texture = book.texture();
    const GdkRGBA background = stageBackground(dark);
    switch (layer.kind) {
        case CoverFlowLayerKind::pageEdges:
        case CoverFlowLayerKind::reflectedPageEdges: {
            if (layer.mirrored) mirror(snapshot, width);
            const double depth = card.thickness;
            const double rise = card.rise;
            appendDrawing(snapshot, 0, width, height, depth, dark, [=](cairo_t* cr) {
                shell::drawPageEdges(cr, width, height, depth, rise,
                                     dark ? shell::ColorScheme::dark : shell::ColorScheme::light);
            });
            break;
        }
        case CoverFlowLayerKind::side:
        case CoverFlowLayerKind::reflectedSide: {
            gtk_snapshot_push_clip(snapshot, &box);
            if (card.sideKind == CoverFlowSideKind::spine) {
                if (texture) {
                    // The cover stretched to u × w and mirrored, continuing its binding-side strip.
                    const double u = card.drawn.width;
                    const double x = card.sideTrailing ? width - u : 0;
                    gtk_snapshot_save(snapshot);
                    graphene_point_t shift = point(static_cast<float>(x), 0);
                    gtk_snapshot_translate(snapshot, &shift);
                    mirror(snapshot, u);
                    const graphene_rect_t image = rect(0, 0, u, height);
                    gtk_snapshot_append_texture(snapshot, texture, &image);
                    gtk_snapshot_restore(snapshot);
                } else {
                    gtk_snapshot_append_color(snapshot, &background, &box);
                }
                const GdkRGBA shade = rgba(0, 0, 0, 0.3);
                gtk_snapshot_append_color(snapshot, &shade, &box);
                GskRoundedRect outline;
                gsk_rounded_rect_init_from_rect(&outline, &box, 0);
                appendBorder(snapshot, outline, 0.5, rgba(0, 0, 0, 0.18));
            } else {
                const page_turn::HorizontalEdge edge =
                    card.sideTrailing ? page_turn::HorizontalEdge::trailing : page_turn::HorizontalEdge::leading;
                appendDrawing(snapshot, card.sideTrailing ? 1 : 2, width, height, 0, dark, [=](cairo_t* cr) {
                    GraphicsContext context(cr);
                    page_turn::drawPageBlock(context, width, height, edge, dark);
                });
            }
            gtk_snapshot_pop(snapshot);
            break;
        }
        case CoverFlowLayerKind::cover:
        case CoverFlowLayerKind::reflectedCover: {
            GskRoundedRect outline;
            gsk_rounded_rect_init_from_rect(&outline, &box, static_cast<float>(card.cornerRadius));
            gtk_snapshot_push_rounded_clip(snapshot, &outline);
            if (texture) {
                gtk_snapshot_append_texture(snapshot, texture, &box);
            } else {
                gtk_snapshot_append_color(snapshot, &background, &box);
                PangoLayout* layout = gtk_widget_create_pango_layout(gobj(), nullptr);
                pango_layout_set_text(layout, item.title.c_str(), -1);
                pango_layout_set_width(layout, static_cast<int>(std::max(width - 16, 1.0) * PANGO_SCALE));
                pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
                pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
                pango_layout_set_height(layout, -4);
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
                PangoFontDescription* font = pango_font_description_from_string("Serif 10");
                pango_layout_set_font_description(layout, font);
                pango_font_description_free(font);
                int textWidth = 0;
                int textHeight = 0;
                pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
                gtk_snapshot_save(snapshot);
                graphene_point_t at = point(8, static_cast<float>((height - textHeight) / 2));
                gtk_snapshot_translate(snapshot, &at);
                const GdkRGBA secondary = dark ? rgba(1, 1, 1, 0.55) : rgba(0, 0, 0, 0.55);
                gtk_snapshot_append_layout(snapshot, layout, &secondary);
                gtk_snapshot_restore(snapshot);
                g_object_unref(layout);
            }
            // The binding's shading, from the binding edge inwards.
            const double band = card.bindingBand;
            const double bandX = card.bindingTrailing ? width - band : 0;
            const graphene_rect_t shading = rect(bandX, 0, band, height);
            graphene_point_t from = point(static_cast<float>(card.bindingTrailing ? width : 0), 0);
            graphene_point_t to = point(static_cast<float>(card.bindingTrailing ? width - band : band), 0);
            const GskColorStop stops[3] = {{0, rgba(0, 0, 0, 0.2)}, {0.5f, rgba(1, 1, 1, 0.12)}, {1, rgba(1, 1, 1, 0)}};
            gtk_snapshot_append_linear_gradient(snapshot, &shading, &from, &to, stops, 3);
            appendBorder(snapshot, outline, 0.5, rgba(0, 0, 0, card.borderOpacity));
            gtk_snapshot_pop(snapshot);
            if (chosen && layer.kind == CoverFlowLayerKind::cover) {
                // The selection badge at the top-trailing corner.
                const double side = 28;
                const graphene_rect_t badge = rect(width - side - 6, 6, side, side);
                cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &badge);
                const double cx = width - side / 2 - 6;
                const double cy = 6 + side / 2;
                cairo_arc(cr, cx, cy, side / 2, 0, 2 * M_PI);
                cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
                cairo_fill(cr);
                cairo_arc(cr, cx, cy, side / 2 - 5, 0, 2 * M_PI);
                cairo_set_source_rgb(cr, 0.21, 0.52, 0.89);
                if (*chosen) {
                    cairo_fill(cr);
                    cairo_set_source_rgb(cr, 1, 1, 1);
                    cairo_set_line_width(cr, 2);
                    cairo_move_to(cr, cx - 4, cy);
                    cairo_line_to(cr, cx - 1, cy + 3);
                    cairo_line_to(cr, cx + 4, cy - 3);
                }
                cairo_set_line_width(cr, 2);
                cairo_stroke(cr);
                cairo_destroy(cr);
            }
            break;
        }
    }
    if (layer.multiply < 1) gtk_snapshot_pop(snapshot);
    if (layer.opacity < 1) gtk_snapshot_pop(snapshot);
    gtk_snapshot_restore(snapshot);
}

void CoverFlowStage::drawFlag(GtkSnapshot* snapshot, const FloatingFlagPlacement& flag) {
    const double side = flag.side;
    gtk_snapshot_save(snapshot);
    graphene_point_t at = point(static_cast<float>(flag.x - side / 2), static_cast<float>(flag.y - side / 2));
    gtk_snapshot_translate(snapshot, &at);
    appendDrawing(snapshot, 3, side, side + 2, 0, false, [side](cairo_t* cr) { drawFlagGlyph(cr, side); });
    gtk_snapshot_restore(snapshot);
}

void CoverFlowStage::drawFlagGlyph(cairo_t* cr, double side) {
    // A pole and a waving cloth, as the flag symbol, with a soft shadow under it.
    const auto shape = [&] {
        cairo_new_path(cr);
        cairo_rectangle(cr, 0.22 * side, 0.12 * side, 0.08 * side, 0.78 * side);
        cairo_move_to(cr, 0.3 * side, 0.14 * side);
        cairo_curve_to(cr, 0.5 * side, 0.06 * side, 0.6 * side, 0.24 * side, 0.82 * side, 0.14 * side);
        cairo_line_to(cr, 0.82 * side, 0.52 * side);
        cairo_curve_to(cr, 0.6 * side, 0.62 * side, 0.5 * side, 0.44 * side, 0.3 * side, 0.52 * side);
        cairo_close_path(cr);
    };
    cairo_save(cr);
    cairo_translate(cr, 0, 1);
    shape();
    cairo_set_source_rgba(cr, 0, 0, 0, 0.18);
    cairo_fill(cr);
    cairo_restore(cr);
    shape();
    cairo_set_source_rgb(cr, 1.0, 0.584, 0.0);
    cairo_fill(cr);
}

void CoverFlowStage::appendDrawing(GtkSnapshot* snapshot, int kind, double width, double height, double detail,
                                   bool dark, const std::function<void(cairo_t*)>& draw) {
    // Drawings are kept by their size in quarter points: the same few sizes come back as the row scrolls.
    const int scale = std::max(get_scale_factor(), 1);
    const DrawingKey key{kind, std::lround(width * 4), std::lround(height * 4), std::lround(detail * 4), dark, scale};
    GdkTexture* texture = nullptr;
    if (auto found = drawings_.find(key); found != drawings_.end()) {
        texture = found->second;
    } else {
        const int pixelWidth = std::max(static_cast<int>(std::ceil(width * scale)), 1);
        const int pixelHeight = std::max(static_cast<int>(std::ceil(height * scale)), 1);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, scale, scale);
        draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        GBytes* bytes = g_bytes_new(cairo_image_surface_get_data(surface),
                                    static_cast<gsize>(cairo_image_surface_get_stride(surface)) * pixelHeight);
        texture = gdk_memory_texture_new(pixelWidth, pixelHeight, GDK_MEMORY_DEFAULT, bytes,
                                         static_cast<gsize>(cairo_image_surface_get_stride(surface)));
        g_bytes_unref(bytes);
        cairo_surface_destroy(surface);
        if (drawings_.size() >= 256) clearDrawings();
        drawings_.emplace(key, texture);
    }
    const graphene_rect_t bounds = rect(0, 0, static_cast<double>(gdk_texture_get_width(texture)) / scale,
                                        static_cast<double>(gdk_texture_get_height(texture)) / scale);
    gtk_snapshot_append_texture(snapshot, texture, &bounds);
}

void CoverFlowStage::clearDrawings() {
    for (auto& [key, texture] : drawings_) g_object_unref(texture);
    drawings_.clear();
}

// ---- The position control -----------------------------------------------------------------------

namespace {

class CoverFlowPositionBar : public Gtk::Widget {
public:
    explicit CoverFlowPositionBar(CoverFlowModel& model)
        : Glib::ObjectBase("QuillaryCoverFlowPosition"), model_(model) {
        set_name("coverFlowPosition");
        set_margin_start(24);
        set_margin_end(24);
        set_margin_bottom(8);
        set_halign(Gtk::Align::FILL);
        gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        auto drag = Gtk::GestureDrag::create();
        drag->signal_drag_begin().connect([this](double x, double) {
            startX_ = x;
            moveTo(x);
        });
        drag->signal_drag_update().connect([this](double dx, double) { moveTo(startX_ + dx); });
        add_controller(drag);
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = orientation == Gtk::Orientation::HORIZONTAL ? 28 : static_cast<int>(CoverFlowPositionControl::height);
        natural = orientation == Gtk::Orientation::HORIZONTAL ? static_cast<int>(CoverFlowPositionControl::maximumWidth)
                                                              : static_cast<int>(CoverFlowPositionControl::height);
        minimumBaseline = -1;
        naturalBaseline = -1;
    }
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        const CoverFlowPositionControl control = this->control();
        const bool dark = ui::prefersDarkStyle();
        const double y = (get_height() - CoverFlowPositionControl::trackHeight) / 2;
        const auto capsule = [&](double x, double width, double alpha) {
            const graphene_rect_t bounds = rect(x, y, width, CoverFlowPositionControl::trackHeight);
            GskRoundedRect rounded;
            gsk_rounded_rect_init_from_rect(&rounded, &bounds,
                                            static_cast<float>(CoverFlowPositionControl::trackHeight / 2));
            gtk_snapshot_push_rounded_clip(snapshot->gobj(), &rounded);
            const GdkRGBA color = dark ? rgba(1, 1, 1, alpha) : rgba(0, 0, 0, alpha);
            gtk_snapshot_append_color(snapshot->gobj(), &color, &bounds);
            gtk_snapshot_pop(snapshot->gobj());
        };
        capsule(0, control.width, 0.1);                                            // the quaternary level
        capsule(control.markerX(model_.position()), control.markerWidth(), 0.45);  // the secondary level
    }

private:
    CoverFlowPositionControl control() const {
        return {std::min(static_cast<double>(get_width()), CoverFlowPositionControl::maximumWidth), model_.count()};
    }
    void moveTo(double x) { model_.moveTo(control().indexAt(x)); }

    CoverFlowModel& model_;
    double startX_ = 0;
};

}  // namespace

Gtk::Widget* makeCoverFlow(shell::CoverFlowInput input, Executor& main) {
    auto* gallery = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    gallery->set_name("coverFlowGallery");
    Gtk::Widget* caption = input.caption;
    auto* stage = Gtk::make_managed<CoverFlowStage>(std::move(input), main);
    gallery->append(*stage);
    if (caption) {
        caption->set_halign(Gtk::Align::CENTER);
        gallery->append(*caption);
    }
    if (stage->model().count() >= 2) {
        auto* position = Gtk::make_managed<CoverFlowPositionBar>(stage->model());
        position->set_halign(Gtk::Align::CENTER);
        auto redraw = stage->model().changed;
        stage->model().changed = [redraw, position] {
            if (redraw) redraw();
            position->queue_draw();
        };
        gallery->append(*position);
    }
    return gallery;
}

}  // namespace quillary::library_views
