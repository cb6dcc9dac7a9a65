#include "app/page_turn/reader_page_indicator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ui/model/texts.h"

namespace quillary::page_turn {

using catalog::ReadingDirection;

std::string_view PageStepButton::symbol(bool forward, ReadingDirection direction) {
    switch (direction) {
        case ReadingDirection::rightToLeft: return forward ? "chevron.left" : "chevron.right";
        case ReadingDirection::vertical: return forward ? "chevron.down" : "chevron.up";
        case ReadingDirection::leftToRight: break;
    }
    return forward ? "chevron.right" : "chevron.left";
}

std::string PageStepButton::title() const { return ui::text(forward ? "Next Page" : "Previous Page"); }

void PageStepButton::press() const {
    if (enabled && action) action();
}

PageStepButton ReaderPageIndicator::previousButton() const {
    return {
        .forward = false, .direction = direction, .enabled = previousEnabled, .visible = visible, .action = previous};
}

PageStepButton ReaderPageIndicator::nextButton() const {
    return {.forward = true, .direction = direction, .enabled = nextEnabled, .visible = visible, .action = next};
}

double ReaderPageIndicator::fillWidth(double width) const {
    // A width that is not a number or below 0 is a track of no width.
    const double whole = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
    if (count < 2) return std::max(whole, trackThickness);
    const double reached = static_cast<double>(std::clamp<std::int64_t>(page, 0, count - 1));
    return std::max(trackThickness, whole * reached / static_cast<double>(count - 1));
}

std::optional<ReaderPageIndicator::Track> ReaderPageIndicator::track(double width) const {
    if (!visible) return std::nullopt;
    const double whole = std::isfinite(width) ? std::max(width, 0.0) : 0.0;
    const double y = (height - trackThickness) / 2;
    const double filled = fillWidth(whole);
    const double fillX = direction == ReadingDirection::rightToLeft ? whole - filled : 0;
    return Track{{0, y, whole, trackThickness}, {fillX, y, filled, trackThickness}};
}

std::string ReaderPageIndicator::accessibleLabel() { return ui::text("Reading Position"); }

std::string ReaderPageIndicator::accessibleValue() const {
    return ui::localizedFormat("Page %lld of %lld", {page + 1, count});
}

bool ReaderPageIndicator::placement(const std::optional<GraphicsRect>& paper, const GraphicsRect& container) {
    // Written so that a length that is not a number answers false.
    if (!paper || !(paper->width > 0) || !(paper->height > 0)) return false;
    if (!(container.width > 0) || !(container.height >= height)) return false;
    return container.maxY() - bottomPadding - height >= paper->maxY() + paperClearance;
}

struct ReaderPaperFrameKey::Reporter::State {
    // By reporter, in the order they were made; none for a reporter that went away.
    std::vector<std::optional<Value>> reports;
    Value combined;
    std::function<void(const Value&)> changed;

    void recombine() {
        Value value;
        for (const auto& report : reports)
            if (report) value = reduce(value, *report);
        if (value == combined) return;
        combined = value;
        // A copy, so a handler that replaces itself does not end its own call.
        if (auto call = changed) call(combined);
    }
};

ReaderPaperFrameKey::Reporter& ReaderPaperFrameKey::Reporter::operator=(Reporter&& other) noexcept {
    if (this != &other) {
        withdraw();
        state_ = std::move(other.state_);
        slot_ = other.slot_;
    }
    return *this;
}

ReaderPaperFrameKey::Reporter::~Reporter() { withdraw(); }

void ReaderPaperFrameKey::Reporter::report(Value frame) {
    if (!state_) return;
    state_->reports[slot_] = frame;
    state_->recombine();
}

void ReaderPaperFrameKey::Reporter::withdraw() {
    if (!state_) return;
    auto state = std::move(state_);
    state->reports[slot_].reset();
    // Reporters come and go with the surfaces: the slots of the last ones gone are let go.
    while (!state->reports.empty() && !state->reports.back()) state->reports.pop_back();
    state->recombine();
}

ReaderPaperFrameKey::ReaderPaperFrameKey() : state_(std::make_shared<Reporter::State>()) {}

ReaderPaperFrameKey::~ReaderPaperFrameKey() { state_->changed = nullptr; }

ReaderPaperFrameKey::Reporter ReaderPaperFrameKey::reporter() {
    state_->reports.emplace_back(Value());
    return Reporter(state_, state_->reports.size() - 1);
}

ReaderPaperFrameKey::Value ReaderPaperFrameKey::value() const { return state_->combined; }

void ReaderPaperFrameKey::setChanged(std::function<void(const Value&)> changed) {
    state_->changed = std::move(changed);
}

}  // namespace quillary::page_turn
