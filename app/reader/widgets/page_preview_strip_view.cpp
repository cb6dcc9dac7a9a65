#include "app/reader/widgets/page_preview_strip_view.h"

#include <gtkmm/gesturedrag.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/snapshot.h>

#include "platform/ui/model/texts.h"

namespace quillary::reader {

PagePreviewTrack::PagePreviewTrack(PagePreviewSource source, Executor& main, PagePreviewStripModel& model)
    : Glib::ObjectBase("QuillaryPagePreviewTrack"),
      source_(std::move(source)),
      main_(main),
      model_(model),
      marker_(source_, main_) {
    g_object_set(gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_SLIDER, nullptr);
    set_name("pagePreviewTrack");
    set_hexpand(true);
    set_focusable(true);
    set_overflow(Gtk::Overflow::VISIBLE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   ui::text("Page Navigation").c_str(), -1);
    marker_.setImageChanged([this] { queue_draw(); });

    drag_ = Gtk::GestureDrag::create();
    drag_->set_button(GDK_BUTTON_PRIMARY);
    drag_->signal_drag_begin().connect([this](double x, double) {
        dragStartX_ = x;
        model_.dragChanged(x, get_width());
    });
    drag_->signal_drag_update().connect(
        [this](double offsetX, double) { model_.dragChanged(dragStartX_ + offsetX, get_width()); });
    drag_->signal_drag_end().connect([this](double, double) { model_.dragEnded(); });
    drag_->signal_cancel().connect([this](Gdk::EventSequence*) { model_.dragEnded(); });
    add_controller(drag_);

    // The slider's keyboard adjustments, next and previous page whatever the direction.
    auto keys = Gtk::ShortcutController::create();
    for (const auto& [trigger, forward] :
         {std::pair{"Right", true}, std::pair{"Up", true}, std::pair{"Left", false}, std::pair{"Down", false}}) {
        keys->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(trigger),
            Gtk::CallbackAction::create([this, forward = forward](Gtk::Widget&, const Glib::VariantBase&) {
                forward ? model_.increment() : model_.decrement();
                return true;
            })));
    }
    add_controller(keys);
}

PagePreviewTrack::~PagePreviewTrack() {
    marker_.setImageChanged(nullptr);
    for (auto& thumbnail : thumbnails_) thumbnail->setImageChanged(nullptr);
}

void PagePreviewTrack::update(const catalog::Book& book) {
    book_ = book;
    relayout();
}

void PagePreviewTrack::relayout() {
    const PagePreviewStripModel::Values& values = model_.values();
    layout_ = model_.layout(get_width());
    const double pixels = PagePreviewStripLayout::thumbnailPixels;
    if (thumbnails_.size() != layout_.pages.size()) {
        for (auto& thumbnail : thumbnails_) thumbnail->setImageChanged(nullptr);
        thumbnails_.clear();
        textures_.assign(layout_.pages.size(), PreviewTexture());
        for (std::size_t i = 0; i < layout_.pages.size(); ++i) {
            thumbnails_.push_back(std::make_unique<PagePreview>(source_, main_));
            thumbnails_.back()->setImageChanged([this] { queue_draw(); });
        }
    }
    for (std::size_t i = 0; i < layout_.pages.size(); ++i) {
        thumbnails_[i]->update({book_, layout_.pages[i], book_.typography, pixels, std::nullopt});
        thumbnails_[i]->setOnScreen(onScreen_);
    }
    marker_.update({book_, values.page, book_.typography, pixels, std::nullopt});
    marker_.setOnScreen(onScreen_);
    updateAccessibleValue();
    queue_draw();
}

void PagePreviewTrack::updateAccessibleValue() {
    const PagePreviewStripModel::Values& values = model_.values();
    const std::string text = model_.positionText();
    gtk_accessible_update_property(
        GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_VALUE_MIN, 1.0, GTK_ACCESSIBLE_PROPERTY_VALUE_MAX,
        static_cast<double>(std::max<std::int64_t>(values.pageCount, 1)), GTK_ACCESSIBLE_PROPERTY_VALUE_NOW,
        static_cast<double>(values.page + 1), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT, text.c_str(), -1);
}

void PagePreviewTrack::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        minimum = 0;
        natural = 600;
    } else {
        minimum = natural = static_cast<int>(PagePreviewStripLayout::trackHeight);
    }
}

void PagePreviewTrack::size_allocate_vfunc(int width, int, int) {
    if (model_.layout(width) != layout_) relayout();
}

void PagePreviewTrack::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const float height = static_cast<float>(get_height());
    const float rowHeight = static_cast<float>(PagePreviewStripLayout::thumbnailHeight);
    const float rowY = (height - rowHeight) / 2;
    const float slot = static_cast<float>(layout_.slotWidth);
    const float thumbnail = static_cast<float>(layout_.thumbnailWidth);

    const GdkRGBA paper{0.98f, 0.98f, 0.98f, 1};
    const graphene_rect_t rowRect =
        GRAPHENE_RECT_INIT(0, rowY, slot * static_cast<float>(layout_.pages.size()), rowHeight);
    GskRoundedRect row;
    gsk_rounded_rect_init_from_rect(&row, &rowRect, 3);
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &row);
    for (std::size_t i = 0; i < thumbnails_.size(); ++i) {
        const float slotX = slot * static_cast<float>(i);
        const graphene_rect_t clip = GRAPHENE_RECT_INIT(slotX, rowY, slot, rowHeight);
        gtk_snapshot_push_clip(snapshot->gobj(), &clip);
        // A slot narrower than the thumbnail shows its middle; the page fills the thumbnail's box.
        const graphene_rect_t box = GRAPHENE_RECT_INIT(slotX + (slot - thumbnail) / 2, rowY, thumbnail, rowHeight);
        const Glib::RefPtr<Gdk::Texture> texture = textures_[i].of(thumbnails_[i]->image());
        drawPagePreview(snapshot, *this, box, texture);
        gtk_snapshot_pop(snapshot->gobj());
    }
    gtk_snapshot_pop(snapshot->gobj());

    const float markerWidth = static_cast<float>(PagePreviewStripLayout::markerWidth);
    const float markerHeight = static_cast<float>(PagePreviewStripLayout::markerHeight);
    const float markerX = static_cast<float>(layout_.markerX);
    const float markerY = (height - markerHeight) / 2;
    const graphene_rect_t markerRect = GRAPHENE_RECT_INIT(markerX, markerY, markerWidth, markerHeight);
    GskRoundedRect marker;
    gsk_rounded_rect_init_from_rect(&marker, &markerRect, 3);
    const GdkRGBA shadow{0, 0, 0, 0.33f};
    gtk_snapshot_append_outset_shadow(snapshot->gobj(), &marker, &shadow, 0, 0, 0, 3);
    gtk_snapshot_push_rounded_clip(snapshot->gobj(), &marker);
    gtk_snapshot_append_color(snapshot->gobj(), &paper, &markerRect);
    drawPagePreview(snapshot, *this, markerRect, markerTexture_.of(marker_.image()));
    gtk_snapshot_pop(snapshot->gobj());
    GdkRGBA accent{0.21f, 0.52f, 0.89f, 1};  // Adwaita's accent blue
    const float widths[4] = {2, 2, 2, 2};
    const GdkRGBA colours[4] = {accent, accent, accent, accent};
    gtk_snapshot_append_border(snapshot->gobj(), &marker, widths, colours);
}

void PagePreviewTrack::on_map() {
    Gtk::Widget::on_map();
    onScreen_ = true;
    for (auto& thumbnail : thumbnails_) thumbnail->setOnScreen(true);
    marker_.setOnScreen(true);
}

void PagePreviewTrack::on_unmap() {
    onScreen_ = false;
    for (auto& thumbnail : thumbnails_) thumbnail->setOnScreen(false);
    marker_.setOnScreen(false);
    Gtk::Widget::on_unmap();
}

PagePreviewStripView::PagePreviewStripView(PagePreviewSource source, Executor& main, const catalog::Book& book,
                                           PagePreviewStripModel::Values values, PagePreviewStripModel::Actions actions)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 6),
      model_(values, std::move(actions)),
      row_(Gtk::Orientation::HORIZONTAL, 12) {
    set_name("pagePreviewStrip");
    set_margin_start(16);
    set_margin_end(16);
    set_margin_top(10);
    set_margin_bottom(10);
    track_ = Gtk::make_managed<PagePreviewTrack>(std::move(source), main, model_);
    row_.append(*track_);
    append(row_);
    position_.set_name("pagePreviewPosition");
    position_.add_css_class("caption");
    position_.add_css_class("numeric");
    position_.add_css_class("dim-label");
    append(position_);
    update(book, values);
}

void PagePreviewStripView::update(const catalog::Book& book, PagePreviewStripModel::Values values) {
    model_.update(values);
    updateButtons();
    position_.set_text(model_.positionText());
    track_->update(book);
}

void PagePreviewStripView::updateButtons() {
    const PagePreviewStripModel::Values& values = model_.values();
    page_turn::PageStepButton previous{.forward = false,
                                       .direction = values.direction,
                                       .enabled = values.previousEnabled,
                                       .visible = true,
                                       .action = [this] { model_.previous(); }};
    page_turn::PageStepButton next{.forward = true,
                                   .direction = values.direction,
                                   .enabled = values.nextEnabled,
                                   .visible = true,
                                   .action = [this] { model_.next(); }};
    if (!previous_) {
        previous_ = Gtk::make_managed<page_turn::PageStepButtonView>(std::move(previous));
        next_ = Gtk::make_managed<page_turn::PageStepButtonView>(std::move(next));
        row_.prepend(*previous_);
        row_.append(*next_);
        return;
    }
    previous_->update(std::move(previous));
    next_->update(std::move(next));
}

}  // namespace quillary::reader
