#include "app/page_turn/thickness_scrubber.h"

#include <algorithm>
#include <cmath>

#include "app/document_import/previews/page_indices.h"
#include "platform/ui/model/texts.h"

namespace quillary::page_turn {

using catalog::ReadingDirection;

namespace {

bool scrubAreaHolds(const GraphicsRect& rect, GraphicsPoint point) {
    return point.x >= rect.x && point.x < rect.maxX() && point.y >= rect.y && point.y < rect.maxY();
}

}  // namespace

ThicknessScrubber::ThicknessScrubber(Values values, Actions actions)
    : values_(std::move(values)), actions_(std::move(actions)) {}

void ThicknessScrubber::update(Values values) { values_ = std::move(values); }

ThicknessScrubber::Side ThicknessScrubber::afterSide() const {
    return values_.direction == ReadingDirection::rightToLeft ? Side::left : Side::right;
}

std::optional<GraphicsRect> ThicknessScrubber::edgeArea(Side side) const {
    const auto& visible = values_.visible;
    if (!values_.layout.hasEdgeBlock(side) || visible.empty() || values_.total <= 0) return std::nullopt;
    if (side == afterSide()) {
        if (values_.total - *std::max_element(visible.begin(), visible.end()) - 1 < 1) return std::nullopt;
    } else if (*std::min_element(visible.begin(), visible.end()) < 1) {
        return std::nullopt;
    }
    return values_.layout.scrubArea(side, values_.size.width);
}

std::optional<ThicknessScrubber::PageHit> ThicknessScrubber::pageAt(Side side, GraphicsPoint point) const {
    const auto& visible = values_.visible;
    // Without pages there is nothing to point at, not even on the fine scale.
    if (visible.empty() || values_.total < 1) return std::nullopt;
    if (point.y >= fineScaleTop * values_.size.height) {
        return PageHit{
            document_import::scrubbedPageIndex(values_.total, values_.direction == ReadingDirection::rightToLeft,
                                               point.x, values_.size.width),
            true};
    }
    if (!values_.layout.hasEdgeBlock(side)) return std::nullopt;
    const GraphicsRect block = values_.layout.edgeBlock(side);
    double f = side == Side::right ? (point.x - block.x) / block.width : (block.maxX() - point.x) / block.width;
    f = std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
    const std::int64_t lowest = *std::min_element(visible.begin(), visible.end());
    const std::int64_t highest = *std::max_element(visible.begin(), visible.end());
    // The 0.001 keeps a share that lands on a whole number from rounding up to the next page.
    const auto steps = [f](std::int64_t pages) {
        return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(f * static_cast<double>(pages) - 0.001)));
    };
    if (side == afterSide()) {
        const std::int64_t after = values_.total - 1 - highest;
        if (after <= 0) return std::nullopt;
        return PageHit{highest + std::min(steps(after), after), false};
    }
    if (lowest < 1) return std::nullopt;
    return PageHit{lowest - std::min(steps(lowest), lowest), false};
}

void ThicknessScrubber::dragChanged(Side side, GraphicsPoint start, GraphicsPoint location) {
    const auto hit = pageAt(side, location);
    if (!hit) return;
    setScrub(Scrub{side, start, location, hit->page, hit->fine, false});
}

void ThicknessScrubber::dragEnded(Side side, GraphicsPoint location, GraphicsPoint translation,
                                  GraphicsPoint velocity) {
    const std::optional<Scrub> ended = scrub_;
    setScrub(std::nullopt);
    if (ended) {
        const auto area = values_.layout.scrubArea(side, values_.size.width);
        if (ended->fine || (area && scrubAreaHolds(*area, location))) {
            if (actions_.select) actions_.select(ended->page);
            return;
        }
    }
    const double predictedX = location.x + velocity.x * predictionSeconds;
    if (std::abs(translation.x) > std::abs(translation.y) && std::abs(translation.x) >= swipeDistance &&
        std::abs((predictedX - location.x) * 4) >= swipeSpeed) {
        const bool forward = (translation.x < 0) != (values_.direction == ReadingDirection::rightToLeft);
        if (actions_.turn) actions_.turn(forward);
    }
}

void ThicknessScrubber::hoverAt(Side side, GraphicsPoint point) {
    if (scrub_ && !scrub_->hovering) return;
    const auto hit = pageAt(side, point);
    if (!hit) return;
    // A hover never marks the fine scale, even when its page came from it.
    setScrub(Scrub{side, point, point, hit->page, false, true});
}

void ThicknessScrubber::hoverEnded() {
    if (scrub_ && scrub_->hovering) setScrub(std::nullopt);
}

std::optional<GraphicsPoint> ThicknessScrubber::markerCenter() const {
    if (!scrub_ || !scrub_->fine) return std::nullopt;
    const auto& visible = values_.visible;
    if (visible.empty() || !values_.layout.hasEdgeBlock(scrub_->side)) return std::nullopt;
    const GraphicsRect block = values_.layout.edgeBlock(scrub_->side);
    const auto page = static_cast<double>(scrub_->page);
    double g = 0;
    if (scrub_->side == afterSide()) {
        const auto highest = static_cast<double>(*std::max_element(visible.begin(), visible.end()));
        if (page > highest)
            g = std::min(1.0, (page - highest) / std::max(static_cast<double>(values_.total) - highest - 1, 1.0));
    } else {
        const auto lowest = static_cast<double>(*std::min_element(visible.begin(), visible.end()));
        if (page < lowest) g = std::min(1.0, (lowest - page) / std::max(lowest, 1.0));
    }
    const double x = scrub_->side == Side::right ? block.x + block.width * g : block.maxX() - block.width * g;
    return GraphicsPoint{x, scrub_->start.y};
}

std::optional<GraphicsPoint> ThicknessScrubber::bubbleCenter() const {
    if (!scrub_) return std::nullopt;
    const GraphicsPoint location = scrub_->location;
    const double x = std::min(values_.size.width - bubbleInset, std::max(bubbleInset, location.x));
    const double above = location.y - bubbleOffset;
    return GraphicsPoint{x, above >= bubbleLowestAbove ? above : location.y + bubbleOffset};
}

std::optional<reader::PagePreview::Values> ThicknessScrubber::bubblePreview() const {
    if (!scrub_) return std::nullopt;
    return reader::PagePreview::Values{values_.book, scrub_->page, values_.book.typography, previewPixels,
                                       values_.pageMap};
}

std::string ThicknessScrubber::bubbleCaption() const {
    if (!scrub_) return {};
    return std::to_string(scrub_->page + 1) + " / " + std::to_string(values_.total);
}

std::string ThicknessScrubber::bubbleAccessibleLabel() const {
    if (!scrub_) return {};
    return ui::localizedFormat("Page %lld of %lld", {scrub_->page + 1, values_.total});
}

void ThicknessScrubber::setScrub(std::optional<Scrub> scrub) {
    if (scrub == scrub_) return;
    scrub_ = scrub;
    if (auto changed = changed_) changed();
}

}  // namespace quillary::page_turn
