#include "app/page_turn/spread_turn_renderer.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/graphics/graphics_context.h"

namespace quillary::page_turn {

std::vector<SharedPageImage> cutSpreadStrips(const SharedPageImage& half) {
    std::vector<SharedPageImage> strips;
    strips.reserve(SpreadTurnRenderer::segments);
    const double width = half->width();
    const double height = half->height();
    const double stripWidth = std::ceil(width / SpreadTurnRenderer::segments) + 1;
    for (int i = 0; i < SpreadTurnRenderer::segments; ++i) {
        const GraphicsRect crop{width * i / SpreadTurnRenderer::segments, 0, stripWidth, height};
        strips.push_back(cropImage(half, crop, {width, height}));
    }
    return strips;
}

SpreadTurnRenderer::SpreadTurnRenderer(SharedPageImage from, SharedPageImage to, bool rightToLeft, bool forward,
                                       const GraphicsRect& rect)
    : from_(std::move(from)), to_(std::move(to)), rightToLeft_(rightToLeft), forward_(forward), rect_(rect) {
    if (!from_ || !to_) throw std::invalid_argument("a spread turn needs both spreads");
    const GraphicsSize space{static_cast<double>(from_->width()), static_cast<double>(from_->height())};
    // The spread that moves, and the one it uncovers; the paper of each cut out and halved.
    const SharedPageImage& moving = forward_ ? from_ : to_;
    const SharedPageImage& revealed = forward_ ? to_ : from_;
    auto [movingLeft, movingRight] = splitImageInHalves(cropImage(moving, rect_, space));
    auto [revealedLeft, revealedRight] = splitImageInHalves(cropImage(revealed, rect_, space));
    front_ = cutSpreadStrips(rightToLeft_ ? movingLeft : movingRight);
    back_ = cutSpreadStrips(rightToLeft_ ? revealedRight : revealedLeft);
}

SpreadTurnRenderer::Layout SpreadTurnRenderer::layout(double progress) const {
    constexpr double pi = std::numbers::pi;
    Layout layout;
    const double q = forward_ ? progress : 1 - progress;
    const double s = std::sin(pi * q);
    const double c = std::cos(pi * q);
    const double k = rightToLeft_ ? -1 : 1;
    const GraphicsRect& r = rect_;
    const double middle = r.x + r.width / 2;
    const double height = from_->height();
    layout.q = q;
    layout.backShows = q >= 0.5;
    layout.revealed = {rightToLeft_ ? r.x : middle, 0, r.width * 0.5, height};

    const double reach = c * (r.width * 0.5) * k;
    layout.sheet = {std::min(middle + reach, middle), r.y, std::max(std::fabs(reach), 1.0), r.height};
    layout.shadowOffset = {k * 5 * s, 3 * s};
    layout.shadowBlur = 12 * s;

    for (int i = 0; i < segments; ++i) {
        Strip& strip = layout.strips[static_cast<std::size_t>(i)];
        strip.index = (rightToLeft_ != layout.backShows) ? segments - 1 - i : i;
        const double x0 = middle + static_cast<double>(i) / segments * reach;
        const double x1 = middle + static_cast<double>(i + 1) / segments * reach;
        const double bulge = r.height * std::sin(pi * i / segments) * s * 0.025;
        strip.rect = {std::min(x0, x1), r.y - bulge / 2, std::max(std::fabs(x1 - x0) + 0.5, 0.5), r.height + bulge};
        strip.darkness = 0.12 * s * (1 - static_cast<double>(i) / segments);
    }
    return layout;
}

SharedPageImage SpreadTurnRenderer::frame(double progress) const {
    if (std::isnan(progress) || progress <= 0) return from_;
    if (progress >= 1) return to_;
    const Layout turn = layout(progress);
    const PageImage& base = forward_ ? *from_ : *to_;
    const PageImage& other = forward_ ? *to_ : *from_;
    const std::vector<SharedPageImage>& strips = turn.backShows ? back_ : front_;
    const GraphicsRect whole{0, 0, static_cast<double>(from_->width()), static_cast<double>(from_->height())};
    return PageImage::drawn(from_->width(), from_->height(), [&](GraphicsContext& context) {
        context.drawImage(base, whole);
        {
            // The half turning away uncovers the page beneath it.
            GraphicsStateSaver saved(context);
            context.clipRect(turn.revealed);
            context.drawImage(other, whole);
        }
        context.fillRect(turn.sheet, GraphicsColor{1, 1, 1, 1},
                         GraphicsShadow{turn.shadowOffset, turn.shadowBlur, GraphicsColor{0, 0, 0, 0.25}});
        for (const Strip& strip : turn.strips) {
            context.drawImage(*strips[static_cast<std::size_t>(strip.index)], strip.rect);
            if (strip.darkness > 0) context.fillRect(strip.rect, GraphicsColor{0, 0, 0, strip.darkness});
        }
    });
}

}  // namespace quillary::page_turn
