#pragma once

// The picker of the page-turn effect over a raw-value text: the settings form shows it as a
// combo row "Page Turn Effect". PageTurnEffectPickerModel holds no display;
// makePageTurnEffectPicker is its thin widget (an AdwComboRow).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/common/page_turn/page_turn_animation.h"
#include "base/async/property.h"

namespace Gtk {
class Widget;
}

namespace quillary::page_turn {

class PageTurnEffectPickerModel {
public:
    // The picker's order, which is not the order the effects are declared in.
    static constexpr std::array<PageTurnAnimation, 6> order = {
        PageTurnAnimation::instant,      PageTurnAnimation::slide,     PageTurnAnimation::slideOnePage,
        PageTurnAnimation::stackedSlide, PageTurnAnimation::crossfade, PageTurnAnimation::curl};

    struct Option {
        PageTurnAnimation effect;
        std::string title;
        std::string rawValue;
        bool operator==(const Option&) const = default;
    };

    // Bound to `selection`, the raw text of the chosen effect, which outlives the model.
    explicit PageTurnEffectPickerModel(Property<std::string>& selection) : selection_(selection) {}

    // "Page Turn Effect".
    static std::string label();
    // The effects in `order`, each with its title and raw text.
    static std::vector<Option> options();

    Property<std::string>& selection() { return selection_; }
    // The place in `order` of the effect the selection names; none for a text naming no effect.
    std::optional<std::size_t> selectedIndex() const;
    // Writes the raw text of the effect at `index` into the selection; nothing out of range.
    void select(std::size_t index);

private:
    Property<std::string>& selection_;
};

// The combo row over the model, named "pageTurnEffectPicker". It shows the selection as it
// changes; choosing a row selects through the model. Showing it writes nothing.
Gtk::Widget* makePageTurnEffectPicker(std::shared_ptr<PageTurnEffectPickerModel> model);

}  // namespace quillary::page_turn
