/*
 * Approximates a Gaussian blur with three box blurs in a row, each run over the rows and then over
 * the columns. The box sizes are worked out first from the standard deviation. Each line is then
 * copied to a scratch buffer shared by the passes and written back from a running sum.
 */
#include "presentation/presentation_rendering/shadow_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quillary::layout {

namespace {

// The half widths of three boxes whose successive blurs come closest to a Gaussian of `sigma`.
std::array<int, 3> shadowBlurBoxRadii(double sigma) {
    constexpr int passes = 3;
    // A box of odd width w has variance (w * w - 1) / 12, so three equal boxes reach sigma squared
    // at this width. Sigma 2 gives sqrt(17), about 4.12, so the odd widths 3 and 5 are used.
    double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(std::min(ideal, 1e6)));
    if (lower % 2 == 0) --lower;
    lower = std::max(lower, 1);
    int upper = lower + 2;
    // How many passes take the narrower box: for sigma 2, (48 - 27 - 36 - 9) / -16 = 1.5, rounded
    // to 2, which gives the radii 1, 1 and 2.
    double m = (12 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) / (-4.0 * lower - 4);
    int lowerCount = static_cast<int>(std::lround(std::clamp(m, 0.0, double(passes))));
    std::array<int, 3> radii{};
    for (int i = 0; i < passes; ++i) radii[i] = ((i < lowerCount ? lower : upper) - 1) / 2;
    return radii;
}

// One box blur of `count` values `step` apart, through `scratch`; zero beyond both ends.
void shadowBoxBlurLine(std::uint8_t* values, int count, std::ptrdiff_t step, int radius, std::vector<int>& scratch) {
    if (radius <= 0) return;
    scratch.resize(static_cast<std::size_t>(count));
    // Later sums still need the old values, which the loop below overwrites.
    for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = values[i * step];
    const long long window = 2LL * radius + 1;
    long long sum = 0;
    for (int i = 0; i < std::min(radius, count); ++i) sum += scratch[static_cast<std::size_t>(i)];
    for (int i = 0; i < count; ++i) {
        int entering = i + radius;
        int leaving = i - radius - 1;
        if (entering < count) sum += scratch[static_cast<std::size_t>(entering)];
        if (leaving >= 0) sum -= scratch[static_cast<std::size_t>(leaving)];
        // Half the window is added to round to nearest.
        values[i * step] = static_cast<std::uint8_t>((sum + window / 2) / window);
    }
}

}  // namespace

void blurAlphaPlane(std::uint8_t* data, int width, int height, int stride, double radius) {
    if (data == nullptr || width <= 0 || height <= 0 || !std::isfinite(radius) || radius <= 0) return;
    auto radii = shadowBlurBoxRadii(radius / 2);
    std::vector<int> scratch;
    for (int boxRadius : radii) {
        for (int y = 0; y < height; ++y) shadowBoxBlurLine(data + std::ptrdiff_t(y) * stride, width, 1, boxRadius, scratch);
        for (int x = 0; x < width; ++x) shadowBoxBlurLine(data + x, height, stride, boxRadius, scratch);
    }
}

}  // namespace quillary::layout
