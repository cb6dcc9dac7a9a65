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
constexpr std::int64_t largestChartPointIndex = 999;
constexpr std::int64_t largestChartPointCount = 1'000;
constexpr double largestChartValue = 1e100;

bool isLaidOutChartKind(const std::string& kind) {
    return kind == "barChart" || kind == "lineChart" || kind == "pieChart";
}

}  // namespace

std::optional<LayoutChart> Builder::layoutChart(const slides::Chart& chart, const std::string& elementID) {
    auto refuse = [&](const char* code, std::string message) -> std::optional<LayoutChart> {
        addNotice(code, std::move(message), elementID);
        return std::nullopt;
    };

    // Only single-group bar, column, line and one-series pie charts are drawn.
    bool supported = chart.groups.size() == 1;
    if (supported) {
        const slides::ChartGroup& group = chart.groups.front();
        bool pie = group.kind == "pieChart";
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

    std::vector<std::size_t> order(group.series.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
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
    bool anyPoint = false;
    double smallest = 0;
    double largest = 0;
    double pieSum = 0;
    for (std::size_t number = 0; number < order.size(); ++number) {
        const slides::ChartSeries& series = group.series[order[number]];
        std::map<std::int64_t, std::string> labels;
        if (series.categories) {
            for (const slides::ChartPoint& point : series.categories->points) labels.emplace(point.index, point.text);
        }
        LayoutChartSeries built;
        std::set<std::int64_t> seen;
        if (series.values) {
            for (const slides::ChartPoint& point : series.values->points) {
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
            if (series.values->pointCount) categoryCount = std::max(categoryCount, *series.values->pointCount);
        }
        for (const LayoutChartPoint& point : built.points) {
            categoryCount = std::max(categoryCount, point.index + 1);
            smallest = anyPoint ? std::min(smallest, point.value) : point.value;
            largest = anyPoint ? std::max(largest, point.value) : point.value;
            pieSum += point.value;
            anyPoint = true;
        }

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
            color = resolveColor(slides::Color::theme("accent" + std::to_string(number % 6 + 1)), elementID,
                                 LayoutColor::fromHex("2364AA", 1));
        }
        built.color = *color;
        built.name = series.title ? *series.title : "系列" + std::to_string(number + 1);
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
        if (!valueAxis && axis.kind == "valAx") valueAxis = &axis;
        if (!categoryAxis && axis.kind == "catAx") categoryAxis = &axis;
    }
    double minimum = valueAxis && valueAxis->minimum ? *valueAxis->minimum : std::min(0.0, smallest);
    double maximum = valueAxis && valueAxis->maximum ? *valueAxis->maximum : std::max(0.0, largest);
    if (maximum == minimum) maximum = minimum + 1;
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !(maximum > minimum)) {
        return refuse("layout.chart", "チャート軸の範囲が不正です。");
    }
    if (pie && !(pieSum > 0)) return refuse("layout.chart", "円グラフの合計が0です。");

    addNotice("layout.chartApproximation",
              "チャートの軸・凡例・ラベル・点別書式は基本書式で近似します。外部データ・Excelは再計算しません。",
              elementID);
    result.title = chart.title;
    result.showLegend = chart.legendPosition.has_value();
    result.showCategoryAxis = !(categoryAxis && categoryAxis->isDeleted.value_or(false));
    result.showValueAxis = !(valueAxis && valueAxis->isDeleted.value_or(false));
    result.minimum = minimum;
    result.maximum = maximum;
    result.categoryCount = categoryCount;
    return result;
}

}  // namespace quillary::layout
