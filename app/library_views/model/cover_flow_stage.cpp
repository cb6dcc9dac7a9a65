#include "app/library_views/model/cover_flow_stage.h"

#include <algorithm>
#include <cmath>

namespace quillary::library_views {
namespace {

using Point = CoverFlowGeometry::Point;

double finiteOrZero(double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; }

// Where a point of stage space lands on screen for a cover at `offset`.
CoverFlowGeometry::ScreenPoint project(const Stage& stage, const Point& point, double offset) {
    const CoverFlowGeometry::Face face =
        stage.flow.face(point, {1, 0, 0}, {0, 1, 0}, stage.flow.placement(offset), stage.eye);
    return {face.m31 / face.m33, face.m32 / face.m33};
}

}  // namespace

Stage Stage::make(double width, double height) {
    const double W = finiteOrZero(width);
    const double H = finiteOrZero(height);
    const double h0 = std::clamp(std::min(0.36 * W / 0.72, H / 1.34), 40.0, 460.0);
    const double w0 = 0.72 * h0;
    const double gap = std::max(0.14 * w0, 10.0);
    const double side = std::clamp(0.125 * w0, 10.0, 30.0);
    const double reserve = side + gap + 4;
    const double ch = std::max(std::min((H - reserve) / 1.32, h0), 40.0);
    const double cw = 0.72 * ch;
    Stage stage;
    stage.size = {W, H};
    stage.cover = {cw, ch};
    stage.flow = CoverFlowGeometry(std::max(cw, 1.0));
    stage.eye = {W / 2, ch / 2 + std::max(reserve, (H - 1.3 * ch) / 2)};
    return stage;
}

double CoverFlowSnapping::alignToSlots(double offset) const {
    if (!(pitch > 0) || !std::isfinite(offset)) return offset;
    const double last = static_cast<double>(std::max<std::int64_t>(count - 1, 0)) * pitch;
    return std::clamp(std::round(offset / pitch) * pitch, 0.0, last);
}

double CoverFlowSnapping::updateTarget(double proposedOffset, double natural, double velocity) const {
    const double proposed = alignToSlots(proposedOffset);
    if (count <= 0 || !(pitch > 0) || flagged.empty()) return proposed;
    if (velocity == 0 || !std::isfinite(velocity)) return proposed;
    const auto slot = [&](double offset) {
        return std::clamp(static_cast<std::int64_t>(std::round(offset / pitch)), std::int64_t{0}, count - 1);
    };
    const std::int64_t target = slot(proposed);
    const std::int64_t natural_ = slot(natural);
    const std::optional<double> stored = live ? live->read() : std::nullopt;
    const double position = stored ? *stored : static_cast<double>(natural_);
    if (!(velocity * (static_cast<double>(target) - position) > 0)) return proposed;
    const std::int64_t stop = CoverFlowGeometry::firstFlaggedStop(target, natural_, false, flagged, position);
    return stop != target ? pitch * static_cast<double>(stop) : proposed;
}

FloatingFlagPlacement flagPlacement(const Stage& stage, double offset) {
    const double cw = stage.cover.width;
    const double ch = stage.cover.height;
    FloatingFlagPlacement flag;
    flag.side = std::clamp(0.125 * cw, 10.0, 30.0);
    flag.y = stage.eye.y - ch / 2 - std::max(0.14 * cw, 10.0) - flag.side / 2;
    const double s = offset < 0 ? -1 : 1;
    const double x1 = project(stage, {s * cw / 2, -ch / 2, 0}, offset).x;
    const double x2 = project(stage, {s * cw / 2, -ch / 2, 0}, offset - s).x;
    const double x3 = project(stage, {-cw / 2, -ch / 2, 0}, offset).x;
    const double x4 = project(stage, {cw / 2, -ch / 2, 0}, offset).x;
    const double left = std::max(std::min(x1, x2), x3);
    const double right = std::min(std::max(x1, x2), x4);
    const double k = std::min(std::abs(offset), 1.0);
    const double leftBlend = k * left + (1 - k) * x3;
    const double rightBlend = k * right + (1 - k) * x4;
    flag.x = std::min((leftBlend + rightBlend) / 2, leftBlend + flag.side / 2);
    return flag;
}

CoverFlowSize drawnCoverSize(const Stage& stage, std::optional<PixelSize> image) {
    const double cw = stage.cover.width;
    const double ch = stage.cover.height;
    if (!image || image->width <= 0 || image->height <= 0) return {cw, ch};
    const double width = static_cast<double>(image->width);
    const double height = static_cast<double>(image->height);
    const double scale = std::min(cw / width, ch / height);
    return {width * scale, height * scale};
}

bool coverHit(const Stage& stage, double offset, CoverFlowSize drawn, double x, double y) {
    const double ch = stage.cover.height;
    const CoverFlowGeometry::Face face = stage.flow.face({-drawn.width / 2, ch / 2 - drawn.height, 0}, {1, 0, 0},
                                                         {0, 1, 0}, stage.flow.placement(offset), stage.eye);
    const CoverFlowGeometry::Bounds bounds = face.projectedBounds(drawn.width, drawn.height);
    return bounds.minX <= x && x <= bounds.maxX && bounds.minY <= y && y <= bounds.maxY;
}

std::vector<std::int64_t> tapCandidates(const Stage& stage, std::int64_t count, double position) {
    const CoverFlowGeometry::IndexRange range = stage.flow.visibleRange(count, position, stage.size.width);
    std::vector<std::int64_t> candidates;
    for (std::int64_t index = range.lowerBound; index < range.upperBound; ++index) candidates.push_back(index);
    std::stable_sort(candidates.begin(), candidates.end(), [position](std::int64_t a, std::int64_t b) {
        return std::abs(static_cast<double>(a) - position) < std::abs(static_cast<double>(b) - position);
    });
    return candidates;
}

double CoverFlowPositionControl::markerWidth() const {
    const double n = static_cast<double>(std::max<std::int64_t>(count, 1));
    return std::min(width, std::max(width / n, 28.0));
}

double CoverFlowPositionControl::travel() const { return std::max(width - markerWidth(), 1.0); }

double CoverFlowPositionControl::markerX(double position) const {
    if (count < 2 || !std::isfinite(position)) return 0;
    return travel() * std::clamp(position / static_cast<double>(count - 1), 0.0, 1.0);
}

std::int64_t CoverFlowPositionControl::indexAt(double x) const {
    if (count < 2 || !std::isfinite(x)) return 0;
    const double fraction = std::clamp((x - markerWidth() / 2) / travel(), 0.0, 1.0);
    return static_cast<std::int64_t>(std::round(static_cast<double>(count - 1) * fraction));
}

CoverFlowCard CoverFlowCard::make(const Stage& stage, double offset, std::int64_t pages, bool rightToLeft,
                                  std::optional<PixelSize> image, bool dark) {
    const double cw = stage.cover.width;
    const double ch = stage.cover.height;
    const bool hasImage = image && image->width >= 1 && image->height >= 1;
    CoverFlowCard card;
    card.drawn = drawnCoverSize(stage, hasImage ? image : std::nullopt);
    card.placement = stage.flow.placement(offset);
    card.rightToLeft = rightToLeft;
    card.leftward = card.placement.angle > 0;
    const double p = static_cast<double>(std::clamp<std::int64_t>(pages, 1, 300));
    card.thickness = (0.008 + 0.1 * (p - 1) / 299) * cw;
    card.rise = 0.35 * card.thickness;
    card.baseline = ch / 2;
    card.edgeOpacity = std::max(0.0, 1 - 2.5 * std::abs(offset));
    card.sideShown = std::abs(card.placement.angle) > 0.01;
    card.sideKind = card.leftward != rightToLeft ? CoverFlowSideKind::spine : CoverFlowSideKind::foreEdge;
    const double u = card.drawn.width;
    const double w = card.drawn.height;
    const double v = card.thickness;
    const double e = card.rise;
    const double F = card.baseline;
    if (card.leftward) {
        card.sideOrigin = {-u / 2, 0, -v};
        card.depthAxis = {0, 0, 1};
    } else {
        card.sideOrigin = {u / 2, 0, 0};
        card.depthAxis = {0, 0, -1};
    }
    card.sideTrailing = card.sideKind == CoverFlowSideKind::spine ? card.leftward : card.placement.angle <= 0;
    card.bindingTrailing = rightToLeft;
    card.cornerRadius = std::min(0.035 * u, 5.0);
    card.bindingBand = std::max(0.035 * u, 3.0);
    card.borderOpacity = hasImage ? 0.06 : 0.12;
    card.reflectionOpacity = dark ? 0.3 : 0.18;
    card.bandTop = 0.15 * ch + stage.eye.y;
    card.bandHeight = 0.75 * ch;

    const double grey = dark ? 1.0 : 0.45;
    const double edgesX = rightToLeft ? -u / 2 - v : -u / 2;
    const auto face = [&](const Point& origin, const Point& xAxis, const Point& yAxis) {
        return stage.flow.face(origin, xAxis, yAxis, card.placement, stage.eye);
    };
    const Point across{1, 0, 0};
    const Point up{0, -1, 0};
    const Point down{0, 1, 0};
    const double sx = card.sideOrigin.x;
    const double sz = card.sideOrigin.z;
    if (card.edgeOpacity > 0)
        card.reflection.push_back({CoverFlowLayerKind::reflectedPageEdges,
                                   {u + v, w + e},
                                   face({edgesX, F + w + e, 0}, across, up),
                                   card.edgeOpacity,
                                   grey,
                                   rightToLeft});
    if (card.sideShown)
        card.reflection.push_back({CoverFlowLayerKind::reflectedSide,
                                   {v, w},
                                   face({sx, F + w, sz}, card.depthAxis, up),
                                   1,
                                   card.sideKind == CoverFlowSideKind::spine ? 1.0 : grey,
                                   false});
    card.reflection.push_back(
        {CoverFlowLayerKind::reflectedCover, {u, w}, face({-u / 2, F + w, 0}, across, up), 1, 1, false});
    if (card.edgeOpacity > 0)
        card.main.push_back({CoverFlowLayerKind::pageEdges,
                             {u + v, w + e},
                             face({edgesX, F - w - e, 0}, across, down),
                             card.edgeOpacity,
                             1,
                             rightToLeft});
    if (card.sideShown)
        card.main.push_back(
            {CoverFlowLayerKind::side, {v, w}, face({sx, F - w, sz}, card.depthAxis, down), 1, 1, false});
    card.main.push_back({CoverFlowLayerKind::cover, {u, w}, face({-u / 2, F - w, 0}, across, down), 1, 1, false});
    return card;
}

}  // namespace quillary::library_views
