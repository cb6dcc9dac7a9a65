/*
 * Arranges child widgets in wrapping lines by handing them to flow_ as measuring callbacks. GTK
 * first asks for a width, then for the height at that width, and finally allocates; each step
 * measures the visible children anew, so no layout is stored between calls. The children are
 * parented straight to this box, which therefore has to unparent them itself before it goes away.
 */
#include "app/widgets/tag_flow_box.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillary::library_views {

TagFlowBox::TagFlowBox(TagFlow flow) : Glib::ObjectBase("QuillaryTagFlowBox"), flow_(flow) {
    set_name("tagFlow");
    // The items go before GTK finalises the box: when GTK destroys it, this wrapper is deleted only
    // afterwards.
    signal_destroy().connect([this] {
        while (Gtk::Widget* child = get_first_child()) child->unparent();
    });
}

// A null gobj() means that GTK has already destroyed the box and the handler above has emptied it,
// so there is nothing left to unparent.
TagFlowBox::~TagFlowBox() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void TagFlowBox::append(Gtk::Widget& child) {
    child.set_parent(*this);
    queue_resize();
}

// Hidden children are left out, so they take neither room nor a gap. Measuring and allocation both
// start from this list, which is what lets them be matched by index.
std::vector<Gtk::Widget*> TagFlowBox::items() const {
    std::vector<Gtk::Widget*> children;
    for (auto* child = const_cast<TagFlowBox*>(this)->get_first_child(); child; child = child->get_next_sibling())
        if (child->get_visible()) children.push_back(child);
    return children;
}

std::vector<TagFlow::Measure> TagFlowBox::measures() const {
    std::vector<TagFlow::Measure> result;
    for (Gtk::Widget* child : items()) {
        result.push_back([child](std::optional<double> proposedWidth) {
            int minimumWidth = 0, naturalWidth = 0, ignored = 0;
            child->measure(Gtk::Orientation::HORIZONTAL, -1, minimumWidth, naturalWidth, ignored, ignored);
            int width = naturalWidth;
            // The proposal is held between the child's minimum and natural width: with 30 and 120,
            // a proposal of 80 gives 80 and one of 10 gives 30. The height below is measured for
            // that width.
            if (proposedWidth) width = std::max(minimumWidth, std::min(naturalWidth, static_cast<int>(*proposedWidth)));
            int minimumHeight = 0, naturalHeight = 0;
            child->measure(Gtk::Orientation::VERTICAL, width, minimumHeight, naturalHeight, ignored, ignored);
            return FlowSize{static_cast<double>(naturalWidth), static_cast<double>(naturalHeight)};
        });
    }
    return result;
}

Gtk::SizeRequestMode TagFlowBox::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH; }

void TagFlowBox::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    const auto items = measures();
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // Narrowest: each item alone on its line at its own minimum; natural: everything on one line.
        minimum = 0;
        for (Gtk::Widget* child : this->items()) {
            int childMinimum = 0, childNatural = 0, ignored = 0;
            child->measure(Gtk::Orientation::HORIZONTAL, -1, childMinimum, childNatural, ignored, ignored);
            minimum = std::max(minimum, childMinimum);
        }
        natural = static_cast<int>(std::ceil(flow_.sizeThatFits(items, std::nullopt).width));
        // GTK requires that the minimum never exceeds the natural size.
        minimum = std::min(minimum, natural);
    } else {
        // GTK passes -1 for "no width given", which becomes a flow without a width limit.
        const std::optional<double> width = forSize < 0 ? std::nullopt : std::optional<double>(forSize);
        minimum = natural = static_cast<int>(std::ceil(flow_.sizeThatFits(items, width).height));
    }
}

void TagFlowBox::size_allocate_vfunc(int width, int height, int) {
    const auto children = items();
    // Frames come back in the order of measures(), so frame i belongs to children[i].
    const auto frames = flow_.placements(measures(), {0, 0, static_cast<double>(width), static_cast<double>(height)});
    for (std::size_t i = 0; i < children.size() && i < frames.size(); ++i) {
        const FlowFrame& frame = frames[i];
        // GTK refuses sizes below a widget's minimum; an item that cannot be that narrow keeps it.
        int childMinimum = 0, childNatural = 0, ignored = 0;
        children[i]->measure(Gtk::Orientation::HORIZONTAL, -1, childMinimum, childNatural, ignored, ignored);
        const int allocatedWidth = std::max(childMinimum, static_cast<int>(std::lround(frame.width)));
        // From here childMinimum holds the minimum height for the allocated width. A frame 17.6
        // high rounds to 18, but a child that needs 20 gets 20.
        children[i]->measure(Gtk::Orientation::VERTICAL, allocatedWidth, childMinimum, childNatural, ignored, ignored);
        const int allocatedHeight = std::max(childMinimum, static_cast<int>(std::lround(frame.height)));
        Gtk::Allocation allocation(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                                   allocatedWidth, allocatedHeight);
        children[i]->size_allocate(allocation, -1);
    }
}

}  // namespace quillary::library_views
