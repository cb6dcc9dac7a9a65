#include "app/library_views/model/cover_flow_model.h"

#include <algorithm>
#include <cmath>

#include "app/document_import/previews/cover_images.h"
#include "platform/ui/model/texts.h"

namespace quillary::library_views {

CoverFlowModel::CoverFlowModel(shell::CoverFlowInput input, std::shared_ptr<CoverFlowLivePosition> live,
                               std::function<double()> clock)
    : input_(std::move(input)),
      live_(live ? std::move(live) : std::make_shared<CoverFlowLivePosition>()),
      clock_(clock ? std::move(clock) : [] { return 0.0; }) {
    for (std::int64_t index = 0; index < count(); ++index)
        if (input_.items[static_cast<std::size_t>(index)].flagged) flagged_.insert(index);
    // Starts at the first item whose id is the centred one, else at 0.
    const std::optional<std::int64_t> start = centeredIndex();
    position_ = start ? static_cast<double>(*start) : 0;
    nearest_ = start ? *start : 0;
    makeScroller(position_ * stage_.pitch());
    if (input_.centered)
        centredSubscription_ = input_.centered->observe([this](const std::optional<UUID>& id) { centredWritten(id); });
}

CoverFlowModel::~CoverFlowModel() = default;

void CoverFlowModel::makeScroller(double offset) {
    CoverFlowSnapping snapping{stage_.pitch(), count(), live_.get(), flagged_};
    scroller_ = std::make_unique<CoverFlowScroller>(std::move(snapping), offset);
    scroller_->offsetChanged = [this](double value) { positionChanged(value / stage_.pitch()); };
    scroller_->phaseChanged = [this](ScrollPhase phase) { scrollPhaseChanged(phase); };
}

void CoverFlowModel::setStageSize(double width, double height) {
    const Stage stage = Stage::make(width, height);
    if (stage == stage_) return;
    // The scroll keeps its position in items; a motion under way ends on its slot.
    const double target = scroller_->restingOffset() / stage_.pitch();
    const bool wasMoving = scroller_->moving();
    stage_ = stage;
    makeScroller(position_ * stage_.pitch());
    if (wasMoving) scroller_->scrollTo(target * stage_.pitch(), false, clock_());
    if (changed) changed();
}

std::optional<UUID> CoverFlowModel::centered() const { return input_.centered ? input_.centered->get() : std::nullopt; }

std::optional<std::int64_t> CoverFlowModel::indexOf(const UUID& id) const {
    for (std::size_t index = 0; index < input_.items.size(); ++index)
        if (input_.items[index].id == id) return static_cast<std::int64_t>(index);
    return std::nullopt;
}

std::optional<std::int64_t> CoverFlowModel::centeredIndex() const {
    const std::optional<UUID> id = centered();
    return id ? indexOf(*id) : std::nullopt;
}

void CoverFlowModel::appear() {
    if (!centered()) writeCentredFromOffset();
}

void CoverFlowModel::positionChanged(double position) {
    position_ = position;
    live_->store(position);
    const auto rounded = static_cast<std::int64_t>(std::round(position));
    if (rounded != nearest_) {
        nearest_ = rounded;
        if (scrolling_ && flagged_.contains(rounded)) {
            ++bumps_;
            if (bump) bump();
        }
    }
    writeCentredFromOffset();
    if (changed) changed();
}

void CoverFlowModel::writeCentredFromOffset() {
    // While a scroll springs to its item, the centred id is already that item's.
    if (!input_.centered || count() == 0 || scroller_->phase() == ScrollPhase::animating) return;
    const auto slot = std::clamp(static_cast<std::int64_t>(std::round(position_)), std::int64_t{0}, count() - 1);
    const UUID& id = input_.items[static_cast<std::size_t>(slot)].id;
    if (input_.centered->get() == id) return;
    writing_ = true;
    input_.centered->set(id);
    writing_ = false;
}

void CoverFlowModel::centredWritten(const std::optional<UUID>& id) {
    const bool animated = animateNextWrite_ && !reduceMotion;
    animateNextWrite_ = false;
    if (writing_ || !id) return;
    const std::optional<std::int64_t> index = indexOf(*id);
    if (!index) return;
    scroller_->scrollTo(static_cast<double>(*index) * stage_.pitch(), animated, clock_());
}

void CoverFlowModel::scrollPhaseChanged(ScrollPhase phase) {
    scrolling_ = phase == ScrollPhase::interacting || phase == ScrollPhase::decelerating;
    if (phaseChanged) phaseChanged(phase);
}

void CoverFlowModel::scrollTo(const UUID& id) {
    if (!input_.centered) return;
    animateNextWrite_ = true;
    if (input_.centered->get() == id) {
        // Already centred by id, but the row may stand elsewhere (a click while it coasts).
        animateNextWrite_ = false;
        if (const std::optional<std::int64_t> index = indexOf(id))
            scroller_->scrollTo(static_cast<double>(*index) * stage_.pitch(), !reduceMotion, clock_());
        return;
    }
    input_.centered->set(id);
    animateNextWrite_ = false;
}

void CoverFlowModel::step(int by) {
    const std::optional<std::int64_t> index = centeredIndex();
    if (!index) return;
    const std::int64_t next = *index + by;
    if (next < 0 || next >= count()) return;
    scrollTo(input_.items[static_cast<std::size_t>(next)].id);
}

void CoverFlowModel::moveTo(std::int64_t index) {
    if (index < 0 || index >= count() || !input_.centered) return;
    const UUID& id = input_.items[static_cast<std::size_t>(index)].id;
    if (input_.centered->get() == id) return;
    input_.centered->set(id);
}

void CoverFlowModel::activateCentered() {
    const std::optional<UUID> id = centered();
    if (id && input_.activate) input_.activate(*id);
}

bool CoverFlowModel::coverHit(std::int64_t index, double x, double y) const {
    const shell::CoverFlowItem& item = input_.items[static_cast<std::size_t>(index)];
    std::optional<PixelSize> image;
    const std::string key = document_import::CoverImages::cacheKey(item.book.id, input_.coverGeneration, 720);
    if (auto entry = document_import::CoverImages::cache().object(key)) image = entry->image.size();
    return library_views::coverHit(stage_, static_cast<double>(index) - position_, drawnCoverSize(stage_, image), x, y);
}

CoverFlowTap CoverFlowModel::handleTap(double x, double y) {
    for (const std::int64_t index : tapCandidates(stage_, count(), position_)) {
        if (!coverHit(index, x, y)) continue;
        const UUID& id = input_.items[static_cast<std::size_t>(index)].id;
        if (centered() == id && std::abs(static_cast<double>(index) - position_) < 0.5) {
            if (input_.activate) input_.activate(id);
            return CoverFlowTap::activated;
        }
        scrollTo(id);
        return CoverFlowTap::scrolled;
    }
    return CoverFlowTap::missed;
}

FloatingFlagPlacement CoverFlowModel::flagPlacement(std::int64_t index) const {
    return library_views::flagPlacement(stage_, static_cast<double>(index) - position_);
}

bool CoverFlowModel::handleKey(CoverFlowKey key) {
    switch (key) {
        case CoverFlowKey::left: step(-1); return true;
        case CoverFlowKey::right: step(+1); return true;
        case CoverFlowKey::enter:
            if (!centered()) return false;
            activateCentered();
            return true;
    }
    return false;
}

std::string CoverFlowModel::accessibleLabel() const {
    const std::optional<std::int64_t> index = centeredIndex();
    return index ? input_.items[static_cast<std::size_t>(*index)].title : std::string();
}

std::string CoverFlowModel::accessibleValue() const {
    const std::optional<std::int64_t> index = centeredIndex();
    if (!index) return {};
    return ui::localizedFormat("%lld of %lld", {*index + 1, count()});
}

std::vector<CoverFlowModel::Visible> CoverFlowModel::visibleCovers() const {
    const CoverFlowGeometry::IndexRange range = stage_.flow.visibleRange(count(), position_, stage_.size.width);
    std::vector<Visible> covers;
    for (std::int64_t index = range.lowerBound; index < range.upperBound; ++index)
        covers.push_back({index, static_cast<double>(index) - position_});
    // z-order −|offset|: the farthest first; of two as far, the later in the row on top.
    std::stable_sort(covers.begin(), covers.end(),
                     [](const Visible& a, const Visible& b) { return std::abs(a.offset) > std::abs(b.offset); });
    return covers;
}

std::vector<CoverFlowModel::Visible> CoverFlowModel::visibleFlags() const {
    std::vector<Visible> flags;
    for (const Visible& cover : visibleCovers())
        if (flagged_.contains(cover.index)) flags.push_back(cover);
    return flags;
}

std::optional<bool> CoverFlowModel::chosen(std::int64_t index) const {
    if (!input_.selected) return std::nullopt;
    const shell::CoverFlowItem& item = input_.items[static_cast<std::size_t>(index)];
    return std::all_of(item.bookIDs.begin(), item.bookIDs.end(),
                       [&](const UUID& id) { return input_.selected->contains(id); });
}

}  // namespace quillary::library_views
