#pragma once

// The wrapping flow layout (app/widgets/model/tag_flow.h) as a GTK container.

#include <vector>

#include <gtkmm/widget.h>

#include "app/widgets/model/tag_flow.h"

namespace quillary::library_views {

// The flow as a GTK container: children are measured with GTK's natural sizes (width for a
// proposed width, height for the width they get) and allocated at their frames.
class TagFlowBox : public Gtk::Widget {
public:
    explicit TagFlowBox(TagFlow flow);
    ~TagFlowBox() override;

    // Takes the widget (managed) as the last item.
    void append(Gtk::Widget& child);
    std::vector<Gtk::Widget*> items() const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    std::vector<TagFlow::Measure> measures() const;
    TagFlow flow_;
};

}  // namespace quillary::library_views
