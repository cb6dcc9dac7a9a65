#pragma once

// The 3D cover gallery of the listing's flow style: the stage (the visible covers in perspective,
// their reflections and floating flags, drawn each frame from CoverFlowModel), the listing's
// caption, and the position control under it when there are two items or more. The stage scrolls
// with its own scroller: touchpad scrolls and mouse or touch drags move it, a flick coasts on the
// frame clock (kinetic scrolling's deceleration gives its velocity), a wheel notch steps.

#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/widget.h>

#include "app/library_views/model/cover_flow_model.h"
#include "app/widgets/model/cover_loading.h"
#include "base/async/executor.h"

namespace quillary::library_views {

// One visible cover: its cover model (the load keyed by book, generation and 720) and texture.
class CoverFlowBook {
public:
    CoverFlowBook(const shell::CoverFlowItem& item, shell::CoverSource& source, std::int64_t generation);
    ~CoverFlowBook();
    CoverFlowBook(const CoverFlowBook&) = delete;
    CoverFlowBook& operator=(const CoverFlowBook&) = delete;

    shell::BookCoverModel& model() { return model_; }
    // The cache's image, else the loaded one, as a texture (none without an image).
    GdkTexture* texture();
    std::optional<PixelSize> imageSize();

private:
    shell::BookCoverModel model_;
    GdkTexture* texture_ = nullptr;
    const void* textureSource_ = nullptr;
};

class CoverFlowStage : public Gtk::Widget {
public:
    CoverFlowStage(shell::CoverFlowInput input, Executor& main);
    ~CoverFlowStage() override;

    CoverFlowModel& model() { return *model_; }
    // The covers built for the last frame (the visible range).
    std::size_t booksBuilt() const { return books_.size(); }
    // Draws one frame into `snapshot` at the stage's size (the benchmark renders it to a texture).
    // projective: whether the renderer draws projective transforms; none asks the widget's own
    // renderer (GTK's cairo renderer does not, and gets each face's affine approximation).
    void drawFrame(GtkSnapshot* snapshot, std::optional<bool> projective);

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void on_map() override;
    void on_unmap() override;

private:
    double now() const;
    void moved();
    void keepTicking();
    void updateAccessible();
    void syncBooks();
    void drawCard(GtkSnapshot* snapshot, const CoverFlowModel::Visible& visible, bool reflection);
    void drawLayer(GtkSnapshot* snapshot, const CoverFlowCard& card, const CoverFlowLayer& layer, CoverFlowBook& book,
                   const shell::CoverFlowItem& item, std::optional<bool> chosen);
    void drawFlag(GtkSnapshot* snapshot, const FloatingFlagPlacement& flag);
    static void drawFlagGlyph(cairo_t* cr, double side);
    // A cairo drawing of width × height at the origin, as a texture kept for its kind and size:
    // the page edges, page blocks and flags, drawn once rather than every frame.
    void appendDrawing(GtkSnapshot* snapshot, int kind, double width, double height, double detail, bool dark,
                       const std::function<void(cairo_t*)>& draw);
    void clearDrawings();

    Executor& main_;
    std::unique_ptr<CoverFlowModel> model_;
    std::unique_ptr<shell::CoverSource> ownSource_;  // no worker: covers come from the cache only
    shell::CoverSource* source_ = nullptr;
    std::map<std::int64_t, std::unique_ptr<CoverFlowBook>> books_;
    guint tick_ = 0;
    bool dragging_ = false;
    double dragLast_ = 0;
    double dragStartX_ = 0;
    double dragStartY_ = 0;
    struct Sample {
        double time;
        double offset;
    };
    std::vector<Sample> dragSamples_;
    bool mapped_ = false;
    bool projective_ = true;
    using DrawingKey = std::tuple<int, long, long, long, bool, int>;
    std::map<DrawingKey, GdkTexture*> drawings_;
};

// The gallery for the listing's slot.
Gtk::Widget* makeCoverFlow(shell::CoverFlowInput input, Executor& main);

}  // namespace quillary::library_views
