/*
 * Turns the values cached in a chart into a LayoutChart: ordered, named and coloured series, an
 * axis range with its tick step, and category positions. Builder::layoutChart first turns away
 * charts it can't draw, then walks the series in their written order and gathers points, extremes
 * and the category count. The axis is worked out from those extremes, and mirroring follows
 * because it needs the final category count. A refusal is a notice plus an empty result, while a
 * value that can't be read costs only its own point.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>

#include "presentation/presentation_layout/layout_builder.h"

namespace quillary::layout {

namespace {

constexpr std::size_t largestChartSeriesCount = 256;
// Indices start at 0, so 999 as the last index and 1,000 as the largest count describe the same
// limit.
constexpr std::int64_t largestChartPointIndex = 999;
constexpr std::int64_t largestChartPointCount = 1'000;
// Keeps the arithmetic finite: 256 series of 1,000 points at 1e100 add up to 2.56e105, far below
// the largest double.
constexpr double largestChartValue = 1e100;

bool isLaidOutChartKind(const std::string& kind) {
    return kind == "barChart" || kind == "lineChart" || kind == "pieChart";
}

// The smallest round distance between value ticks (1, 2 or 5 times a power of ten) that covers
// bottom … top in at most eight steps.
double roundChartStep(double bottom, double top) {
    const double span = top - bottom;
    // Written as !(span > 0) so that zero and negative spans both end here, before log10 is taken
    // of them.
    if (!std::isfinite(span) || !(span > 0)) return 1;
    // Starts at the power of ten at or below an eighth of the span. For 0 … 10.5 an eighth is
    // about 1.31, so the power is 1; step 1 would need 11 steps, step 2 needs 6 and is returned.
    double power = std::pow(10.0, std::floor(std::log10(span / 8)));
    for (int tries = 0; tries < 8; ++tries, power *= 10) {
        for (double multiple : {1.0, 2.0, 5.0}) {
            const double step = multiple * power;
            // The 1e-9 absorbs rounding in the division: a quotient of 3.0000000001 counts as 3,
            // not 4.
            if (std::ceil(top / step - 1e-9) - std::floor(bottom / step + 1e-9) <= 8) return step;
        }
    }
    return span;
}

// A series named by a reference takes the text its cache holds for it.
std::optional<std::string> cachedSeriesName(const slides::ChartSeries& series) {
    // An empty result sends the caller on to the numbered default name.
    if (!series.titleData || series.titleData->points.empty()) return std::nullopt;
    const slides::ChartPoint* first = &series.titleData->points.front();
    for (const slides::ChartPoint& point : series.titleData->points) {
        // The lowest index wins, whatever the order in the cache; on a tie the earlier point
        // stays.
        if (point.index < first->index) first = &point;
    }
    return first->text;
}

}  // namespace

std::optional<LayoutChart> Builder::layoutChart(const slides::Chart& chart, const std::string& elementID) {
    // Returns the empty optional itself, so each exit can report and leave in one statement.
    // Notices added before a refusal stay.
    auto refuse = [&](const char* code, std::string message) -> std::optional<LayoutChart> {
        addNotice(code, std::move(message), elementID);
        return std::nullopt;
    };

    // Only single-group bar, column, line and one-series pie charts are drawn.
    bool supported = chart.groups.size() == 1;
    // The group count is tested first because front() on an empty vector is undefined.
    if (supported) {
        const slides::ChartGroup& group = chart.groups.front();
        bool pie = group.kind == "pieChart";
        // A missing grouping or orientation passes. For bars and lines a grouping other than
        // "clustered" or "standard", such as "stacked", is refused; a pie's grouping is not looked
        // at, but it must have exactly one series.
        supported = isLaidOutChartKind(group.kind) &&
                    (pie || !group.grouping || *group.grouping == "clustered" || *group.grouping == "standard") &&
                    std::none_of(chart.axes.begin(), chart.axes.end(),
                                 [](const slides::ChartAxis& axis) { return axis.logarithmicBase.has_value(); }) &&
                    (!pie || group.series.size() == 1) &&
                    (!group.orientation || *group.orientation == "bar" || *group.orientation == "col");
    }
    if (!supported) return refuse("layout.chart", "組合せ・積上げ・3D・対数軸などのチャートは未対応です。");
    const slides::ChartGroup& group = chart.groups.front();
    const bool pie = group.kind == "pieChart";
    if (group.series.size() > largestChartSeriesCount) {
        return refuse("layout.chart", "チャート系列数の上限256を超えています。");
    }

    // Positions are sorted instead of the series, which belong to the caller and are const.
    std::vector<std::size_t> order(group.series.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A series without an order uses its place in the file: orders 2, none, 0 give the keys 2, 1,
    // 0, so the third series comes first. Equal keys keep file order through the stable sort.
    auto sortKey = [&](std::size_t position) {
        const auto& written = group.series[position].order;
        return written ? *written : static_cast<std::int64_t>(position);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t left, std::size_t right) { return sortKey(left) < sortKey(right); });

    LayoutChart result;
    result.kind = group.kind;
    result.horizontal = group.orientation && *group.orientation == "bar";
    std::int64_t categoryCount = 0;
    // Until this is set the extremes mean nothing. The first point sets both, so data of 3 … 7 has
    // a smallest value of 3, not the initial 0.
    bool anyPoint = false;
    double smallest = 0;
    double largest = 0;
    double pieSum = 0;
    for (std::size_t number = 0; number < order.size(); ++number) {
        const slides::ChartSeries& series = group.series[order[number]];
        std::map<std::int64_t, std::string> labels;
        if (series.categories) {
            // For a repeated category index emplace keeps the first label; a repeated value index
            // refuses the whole chart instead.
            for (const slides::ChartPoint& point : series.categories->points) labels.emplace(point.index, point.text);
        }
        LayoutChartSeries built;
        std::set<std::int64_t> seen;
        if (series.values) {
            for (const slides::ChartPoint& point : series.values->points) {
                // The index is recorded before its value is read, so a second point at the same
                // index is refused even if the first had an unreadable value.
                if (point.index < 0 || point.index > largestChartPointIndex || !seen.insert(point.index).second) {
                    return refuse("layout.chart", "チャート点の位置が範囲外または重複しています。");
                }
                std::optional<double> value = slides::finiteDouble(point.text);
                if (!value || std::abs(*value) > largestChartValue) {
                    addNotice("layout.chartData", "不正なチャート値を欠落点として扱います。", elementID);
                    continue;
                }
                if (pie && *value < 0) return refuse("layout.chart", "負値の円グラフは未対応です。");
                std::optional<std::string> label;
                if (auto found = labels.find(point.index); found != labels.end()) label = found->second;
                built.points.emplace_back(point.index, *value, std::move(label));
            }
            if (series.values->pointCount && *series.values->pointCount > largestChartPointCount) {
                return refuse("layout.chart", "チャート点数の上限を超えています。");
            }
            // The declared count may go beyond the points present, which keeps room for empty
            // categories: a count of 5 with points at 0 … 2 gives 5.
            if (series.values->pointCount) categoryCount = std::max(categoryCount, *series.values->pointCount);
        }
        for (const LayoutChartPoint& point : built.points) {
            // A point past the declared count widens the chart: index 5 needs 6 categories.
            categoryCount = std::max(categoryCount, point.index + 1);
            smallest = anyPoint ? std::min(smallest, point.value) : point.value;
            largest = anyPoint ? std::max(largest, point.value) : point.value;
            pieSum += point.value;
            anyPoint = true;
        }

        // The colour comes from a solid fill, else from the stroke, else from the theme accents in
        // turn.
        std::optional<LayoutColor> color;
        if (series.fill) {
            if (const auto* solid = std::get_if<slides::Color>(&series.fill->content)) {
                color = resolveColor(*solid, elementID, LayoutColor::white());
            } else if (std::holds_alternative<slides::PatternFill>(series.fill->content) ||
                       std::holds_alternative<slides::PictureFill>(series.fill->content)) {
                addNotice("layout.fill", "パターン・画像の塗りは未対応です。背景は白、要素は透明で代替します。",
                          elementID);
            }
        }
        if (!color && series.stroke) color = resolveColor(series.stroke->color, elementID, LayoutColor::black());
        if (!color) {
            // `number` is the place after sorting, not the place in the file. The accents repeat
            // after six, so the seventh series (number 6) takes accent1 again.
            color = resolveColor(slides::Color::theme("accent" + std::to_string(number % 6 + 1)), elementID,
                                 LayoutColor::fromHex("2364AA", 1));
        }
        built.color = *color;
        if (series.title) {
            built.name = *series.title;
        } else if (std::optional<std::string> cached = cachedSeriesName(series)) {
            built.name = std::move(*cached);
        } else {
            built.name = "系列" + std::to_string(number + 1);
        }
        // Mirroring relies on ascending indices: it flips them and then reverses the list, which
        // makes them ascending again.
        std::stable_sort(built.points.begin(), built.points.end(),
                         [](const LayoutChartPoint& left, const LayoutChartPoint& right) {
                             return left.index < right.index;
                         });
        result.series.push_back(std::move(built));
    }
    if (!anyPoint) return refuse("layout.chart", "表示できるチャートキャッシュがありません。");

    const slides::ChartAxis* valueAxis = nullptr;
    const slides::ChartAxis* categoryAxis = nullptr;
    for (const slides::ChartAxis& axis : chart.axes) {
        // The first axis of each kind is used and later ones are passed over. The pointers refer
        // into `chart` and are needed only during this call.
        if (!valueAxis && axis.kind == "valAx") valueAxis = &axis;
        if (!categoryAxis && axis.kind == "catAx") categoryAxis = &axis;
    }
    const bool fixedMinimum = valueAxis && valueAxis->minimum;
    const bool fixedMaximum = valueAxis && valueAxis->maximum;
    // An open bound takes in zero: data of 3 … 7 gives 0 … 7, and data of -4 … -1 gives -4 … 0.
    double minimum = fixedMinimum ? *valueAxis->minimum : std::min(0.0, smallest);
    double maximum = fixedMaximum ? *valueAxis->maximum : std::max(0.0, largest);
    // Data that is all zeros gives 0 … 0, which becomes 0 … 1 so that later divisions by the range
    // have a divisor.
    if (maximum == minimum) maximum = minimum + 1;
    // Catches bounds fixed the wrong way round in the file, such as a minimum of 10 with a maximum
    // of 5.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(maximum > minimum)) {
        return refuse("layout.chart", "チャート軸の範囲が不正です。");
    }
    if (pie && !(pieSum > 0)) return refuse("layout.chart", "円グラフの合計が0です。");

    // Value ticks at round steps (0, 2, 4 …): a bound the file leaves open goes a little past the
    // data (a twentieth of the range) and out to the next step, as office programs draw their axes;
    // a bound or a step the file fixes is kept.
    std::optional<double> valueStep;
    if (!pie) {
        const double span = maximum - minimum;
        // Only a side the data reaches gets the margin, so a bound at zero stays there. Data up to
        // 10 gives a top of 10.5, a step of 2 and a final maximum of 12.
        const double top = fixedMaximum || !(largest > 0) ? maximum : maximum + span / 20;
        const double bottom = fixedMinimum || !(smallest < 0) ? minimum : minimum - span / 20;
        const std::optional<double> fixedStep = valueAxis ? valueAxis->majorUnit : std::nullopt;
        // A step from the file is used only if it gives at most 100 steps: a step of 1 over 0 …
        // 10,000 would not, and a round one is computed.
        double step = fixedStep && std::isfinite(*fixedStep) && *fixedStep > 0 && (top - bottom) / *fixedStep <= 100
                          ? *fixedStep
                          : roundChartStep(bottom, top);
        const double roundedTop = fixedMaximum ? maximum : step * std::ceil(top / step - 1e-9);
        const double roundedBottom = fixedMinimum ? minimum : step * std::floor(bottom / step + 1e-9);
        // If rounding yields no usable range, the unrounded bounds stay and valueStep remains
        // empty, as it does for a pie.
        if (std::isfinite(roundedTop) && std::isfinite(roundedBottom) && roundedTop > roundedBottom &&
            std::isfinite(step)) {
            maximum = roundedTop;
            minimum = roundedBottom;
            valueStep = step;
        }
    }

    // Categories run the way their axis says: from the origin (left, or the bottom for horizontal
    // bars) unless it is reversed ("maxMin"). The renderer draws positions from the left and the
    // top, so a chart whose first category lies at the bottom or on the right is handed in mirror
    // order, series within a category too (the first nearest the origin).
    const bool reversed = categoryAxis && categoryAxis->orientation == std::optional<std::string>("maxMin");
    // Horizontal bars are mirrored unless their axis is reversed; columns and lines are mirrored
    // only if it is.
    const bool mirrored = !pie && (result.horizontal && group.kind == "barChart" ? !reversed : reversed);
    if (mirrored) {
        for (LayoutChartSeries& series : result.series) {
            // With 4 categories index 0 becomes 3 and index 1 becomes 2.
            for (LayoutChartPoint& point : series.points) point.index = categoryCount - 1 - point.index;
            std::reverse(series.points.begin(), series.points.end());
        }
        // Only bars stand side by side within a category. Names and colours were set before, so
        // they move with their series.
        if (group.kind == "barChart") std::reverse(result.series.begin(), result.series.end());
    }

    addNotice("layout.chartApproximation",
              "チャートの軸・凡例・ラベル・点別書式は基本書式で近似します。外部データ・Excelは再計算しません。",
              elementID);
    result.title = chart.title;
    result.showLegend = chart.legendPosition.has_value();
    // An axis the file doesn't describe counts as shown; only an explicit deletion hides it.
    result.showCategoryAxis = !(categoryAxis && categoryAxis->isDeleted.value_or(false));
    result.showValueAxis = !(valueAxis && valueAxis->isDeleted.value_or(false));
    result.minimum = minimum;
    result.maximum = maximum;
    result.categoryCount = categoryCount;
    result.valueStep = valueStep;
    return result;
}

}  // namespace quillary::layout
