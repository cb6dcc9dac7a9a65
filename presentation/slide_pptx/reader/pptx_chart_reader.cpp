// Charts as their cached values describe them: groups, series, axes, title and legend position,
// each with its XML. Nothing is recalculated from a workbook and no external chart is fetched.

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_pptx/reader/pptx_namespaces.h"
#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_values.h"

namespace quillary::slides {

namespace {

// Tags the warnings about a chart's kind, grouping, formatting and axes, and about external
// charts.
constexpr const char* kChartFeature = "CHT-001";
// Tags the warnings about the data behind a chart, that is, caches, points and the workbook. Both
// ids also appear as features in the capability tables.
constexpr const char* kChartDataFeature = "CHT-004";

// The "val" attribute of a child, as written.
std::optional<std::string> childValue(const MarkupNode& node, std::string_view name, std::string_view chartNamespace) {
    // A missing child and a child without the attribute both give nullopt. The value is copied
    // into a string, so the result does not depend on the child.
    const MarkupNodePtr child = node.childNamed(name, chartNamespace);
    const auto value = child ? child->attribute("val") : std::nullopt;
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Takes a null node so that callers can pass an optional parent straight on; readChartData()
// relies on this when there is no reference. A child that exists gives a value even if its text is
// empty.
std::optional<std::string> childText(const MarkupNode* node, std::string_view name, std::string_view chartNamespace) {
    const MarkupNodePtr child = node ? node->childNamed(name, chartNamespace) : MarkupNodePtr();
    return child ? std::optional<std::string>(child->textContent()) : std::nullopt;
}

// Text that does not parse as a finite decimal gives nullopt, just like a missing child. A caller
// that must tell the two apart has to look at the attribute itself, as readChartAxis() does for
// logBase.
std::optional<double> childNumber(const MarkupNode* node, std::string_view name, std::string_view chartNamespace) {
    const MarkupNodePtr child = node ? node->childNamed(name, chartNamespace) : MarkupNodePtr();
    const auto value = child ? child->attribute("val") : std::nullopt;
    return value ? pptx::parseFiniteDecimal(*value) : std::nullopt;
}

// The first element child in the namespace whose local name satisfies the test.
template <class Test>
const MarkupNode* firstChild(const MarkupNode& node, std::string_view chartNamespace, Test&& test) {
    // Entries that are not elements have a null node pointer and are passed over. The result does
    // not own the node; it is usable only while the parent's tree is alive.
    for (const auto& entry : node.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->namespaceURI() == chartNamespace && test(child->name())) return child;
    }
    return nullptr;
}

// Must know every name that readChartData() searches for, five caches or literals and three
// references, because the result is dereferenced there without a check.
std::optional<ChartDataSource> sourceOf(std::string_view name) {
    if (name == "strCache") return ChartDataSource::stringCache;
    if (name == "numCache") return ChartDataSource::numberCache;
    if (name == "strLit") return ChartDataSource::stringLiteral;
    if (name == "numLit") return ChartDataSource::numberLiteral;
    if (name == "multiLvlStrCache") return ChartDataSource::multiLevelStringCache;
    if (name == "strRef") return ChartDataSource::stringReference;
    if (name == "numRef") return ChartDataSource::numberReference;
    if (name == "multiLvlStrRef") return ChartDataSource::multiLevelStringReference;
    return std::nullopt;
}

// The target is recorded only for an external relationship; for a part inside the package the path
// identifies it.
PartReference referenceTo(std::string_view id, const Relationship& relationship) {
    return PartReference{std::string(id), relationship.path,
                         relationship.isExternal() ? std::optional<std::string>(relationship.target) : std::nullopt};
}

}  // namespace

// Follows the reference in a graphic frame to the chart part and reads that part. The result is
// nullopt only if the frame holds no chart at all; once a reference is found, a missing or
// mistyped relationship or a malformed part throws, so a broken chart is not mistaken for an
// absent one.
std::optional<Chart> PPTXReader::readChart(const MarkupNode* graphicData, const RelationshipMap& relationships,
                                           std::string_view part) const {
    if (!graphicData) return std::nullopt;
    const MarkupNode* reference = nullptr;
    for (const auto& entry : graphicData->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->name() == "chart" && pptx::ns::isChart(child->namespaceURI())) {
            reference = child;
            break;
        }
    }
    if (!reference) return std::nullopt;

    const auto id = reference->relationshipAttribute("id");
    if (!id) throw SlideError::invalidRelationship(std::string(part), "chartのrelationshipがありません");
    const Relationship* relationship = relationships.find(*id);
    if (!relationship || relationship->type != "chart")
        throw SlideError::invalidRelationship(std::string(part), "型または参照先が不正: " + std::string(*id));

    Chart chart;
    chart.part = referenceTo(*id, *relationship);
    // An external chart still yields a Chart, with its reference and the XML of the referring
    // element but without groups or axes. This return must come before the path is dereferenced
    // below.
    if (relationship->isExternal()) {
        warn(SlideWarning::Code::unsupportedContent, part, "chart", "外部chartを取得しません",
             FeatureID(kChartFeature));
        chart.rawXML = reference->xmlString();
        return chart;
    }

    const std::string chartPart = *relationship->path;
    chargeSharedPart(chartPart);
    const MarkupNodePtr root = parseSharedPart(chartPart);
    if (root->name() != "chartSpace" || !pptx::ns::isChart(root->namespaceURI()))
        throw SlideError::corruptedPackage("不正なchart: " + chartPart);
    // The namespace of the part's root, not that of the referring element, governs everything
    // below it. Children in other namespaces are passed over and survive only in rawXML.
    const std::string chartNamespace(root->namespaceURI());
    const MarkupNodePtr chartNode = root->childNamed("chart", chartNamespace);
    const MarkupNodePtr plotArea = chartNode ? chartNode->childNamed("plotArea", chartNamespace) : MarkupNodePtr();
    if (!plotArea) throw SlideError::corruptedPackage("chartのplotAreaがありません");

    for (const auto& entry : plotArea->content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child || child->namespaceURI() != chartNamespace) continue;
        checkCancellation();
        const std::string_view name = child->name();
        // Matches by suffix so that kinds such as areaChart are read too; readChartGroup() warns
        // about those it does not know. Groups and axes keep their document order, and other
        // children, such as layout, are left to rawXML.
        if (name.ends_with("Chart"))
            chart.groups.push_back(readChartGroup(*child, chartNamespace, chartPart));
        else if (name == "catAx" || name == "valAx" || name == "dateAx" || name == "serAx")
            chart.axes.push_back(readChartAxis(*child, chartNamespace, chartPart));
    }

    if (const MarkupNodePtr externalData = root->childNamed("externalData", chartNamespace)) {
        if (const auto dataID = externalData->relationshipAttribute("id")) {
            // Needs this-> because the parameter of the same name hides the method. The parameter
            // holds the relationships of the part that refers to the chart, while the workbook id
            // is defined in those of the chart part.
            const auto chartRelationships = this->relationships(chartPart);
            const Relationship* workbook = chartRelationships->find(*dataID);
            if (!workbook)
                throw SlideError::invalidRelationship(chartPart, "型または参照先が不正: " + std::string(*dataID));
            chart.externalData = referenceTo(*dataID, *workbook);
            warn(SlideWarning::Code::unsupportedContent, chartPart, "externalData",
                 "外部・埋込workbookは再計算しません", FeatureID(kChartDataFeature));
        }
    }

    // chartNode cannot be null here: without it there would be no plotArea, and the check above
    // would have thrown.
    if (const MarkupNodePtr title = chartNode->childNamed("title", chartNamespace)) {
        std::string text;
        // Text pieces are joined without a separator, even across paragraphs, so "Sales" and
        // "2024" become "Sales2024". A title without any such piece gives an empty string.
        for (const MarkupNodePtr& run : title->descendantsNamed("t")) text += run->textContent();
        chart.title = std::move(text);
    }
    if (const MarkupNodePtr legend = chartNode->childNamed("legend", chartNamespace))
        chart.legendPosition = childValue(*legend, "legendPos", chartNamespace);
    // The whole chart part, unlike the external case, where only the referring element is kept.
    chart.rawXML = root->xmlString();
    return chart;
}

// Reads one plot of the chart. An unfamiliar kind or grouping leads to a warning and not to a
// refusal, and its series are still read.
ChartGroup PPTXReader::readChartGroup(const MarkupNode& group, std::string_view chartNamespace,
                                      std::string_view chartPart) const {
    ChartGroup result;
    result.kind = std::string(group.name());
    if (result.kind != "barChart" && result.kind != "lineChart" && result.kind != "pieChart")
        warn(SlideWarning::Code::unsupportedContent, chartPart, result.kind, "このchart種別の表示は未対応です",
             FeatureID(kChartFeature));
    result.grouping = childValue(group, "grouping", chartNamespace);
    // An absent grouping passes silently. A value such as "stacked" or "percentStacked" is kept as
    // written and reported.
    if (result.grouping && *result.grouping != "clustered" && *result.grouping != "standard")
        warn(SlideWarning::Code::uninterpretedFormatting, chartPart, result.kind, "積上げ等のgroupingを保持します",
             FeatureID(kChartFeature));
    for (const auto& entry : group.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (!child || child->namespaceURI() != chartNamespace) continue;
        if (child->name() == "ser") {
            result.series.push_back(readChartSeries(*child, chartNamespace, chartPart));
        } else if (child->name() == "axId") {
            // Keeps the ids in document order; they correspond to ChartAxis::id, which
            // readChartAxis() takes from the element of the same name.
            if (const auto value = child->attribute("val")) result.axisIDs.emplace_back(*value);
        }
    }
    result.orientation = childValue(group, "barDir", chartNamespace);
    result.rawXML = group.xmlString();
    // Issued for every group, whatever it contains, because labels and finer formatting are not
    // examined here.
    warn(SlideWarning::Code::uninterpretedFormatting, chartPart, result.kind,
         "高度なchart書式・ラベルはXMLで保持します。表示は呼出側で判断してください", FeatureID(kChartFeature));
    return result;
}

ChartSeries PPTXReader::readChartSeries(const MarkupNode& series, std::string_view chartNamespace,
                                        std::string_view chartPart) const {
    ChartSeries result;
    result.index = pptx::parseInteger(childValue(series, "idx", chartNamespace));
    result.order = pptx::parseInteger(childValue(series, "order", chartNamespace));
    const MarkupNodePtr title = series.childNamed("tx", chartNamespace);
    // Finds only a literal title, whose v element is a direct child of tx. In a title taken from a
    // cell that text lies deeper, inside the cache, and ends up in titleData.
    result.title = childText(title.get(), "v", chartNamespace);
    // The check avoids a false alarm: for a literal title readChartData() would find neither
    // reference nor cache and warn about missing data.
    if (title && title->childNamed("strRef", chartNamespace))
        result.titleData = readChartData(title.get(), chartNamespace, chartPart);
    // Absent categories or values give nullopt without a warning. The temporary that owns the
    // child lives until the end of the statement, so the raw pointer is valid during the call.
    result.categories = readChartData(series.childNamed("cat", chartNamespace).get(), chartNamespace, chartPart);
    result.values = readChartData(series.childNamed("val", chartNamespace).get(), chartNamespace, chartPart);
    const MarkupNodePtr properties = series.childNamed("spPr", chartNamespace);
    result.fill = readFill(properties.get(), chartPart);
    // Looked up without the chart namespace because ln is a DrawingML element, although its parent
    // spPr is a chart element.
    result.stroke = readStroke(properties ? properties->childNamed("ln").get() : nullptr, chartPart);
    result.rawXML = series.xmlString();
    return result;
}

ChartAxis PPTXReader::readChartAxis(const MarkupNode& axis, std::string_view chartNamespace,
                                    std::string_view chartPart) const {
    ChartAxis result;
    result.kind = std::string(axis.name());
    result.id = childValue(axis, "axId", chartNamespace);
    result.crossAxisID = childValue(axis, "crossAx", chartNamespace);
    result.position = childValue(axis, "axPos", chartNamespace);
    if (const MarkupNodePtr format = axis.childNamed("numFmt", chartNamespace))
        if (const auto code = format->attribute("formatCode")) result.numberFormat = std::string(*code);
    result.isDeleted = pptx::onUnlessCleared(childValue(axis, "delete", chartNamespace));
    result.majorUnit = childNumber(&axis, "majorUnit", chartNamespace);
    if (const MarkupNodePtr scaling = axis.childNamed("scaling", chartNamespace)) {
        result.minimum = childNumber(scaling.get(), "min", chartNamespace);
        result.maximum = childNumber(scaling.get(), "max", chartNamespace);
        result.logarithmicBase = childNumber(scaling.get(), "logBase", chartNamespace);
        result.orientation = childValue(*scaling, "orientation", chartNamespace);
        // Tests the attribute and not the parsed number, so a logBase that cannot be parsed is
        // still reported while logarithmicBase stays empty.
        if (childValue(*scaling, "logBase", chartNamespace))
            warn(SlideWarning::Code::uninterpretedFormatting, chartPart, result.kind,
                 "log軸を保持します。表示の評価は未対応です", FeatureID(kChartFeature));
    }
    result.rawXML = axis.xmlString();
    return result;
}

// Reads cached or literal data from a container such as cat, val or tx. Structural errors in the
// points throw, while odd values and counts only cause warnings.
std::optional<ChartData> PPTXReader::readChartData(const MarkupNode* container, std::string_view chartNamespace,
                                                   std::string_view chartPart) const {
    if (!container) return std::nullopt;
    const MarkupNode* reference = firstChild(*container, chartNamespace, [](std::string_view name) {
        return name == "strRef" || name == "numRef" || name == "multiLvlStrRef";
    });
    // Cached data sits inside the reference element, literal data directly in the container, hence
    // the two places to search.
    const MarkupNode* cache =
        firstChild(reference ? *reference : *container, chartNamespace, [](std::string_view name) {
            return name == "strCache" || name == "numCache" || name == "strLit" || name == "numLit" ||
                   name == "multiLvlStrCache";
        });

    ChartData data;
    data.formula = childText(reference, "f", chartNamespace);
    if (!cache) {
        warn(SlideWarning::Code::unsupportedContent, chartPart, container->name(),
             "chartのキャッシュが欠落または未対応です", FeatureID(kChartDataFeature));
        // With a reference but no cache, the formula and the reference kind are still worth
        // returning, with no points. Without either there is nothing to describe.
        if (!reference) return std::nullopt;
        data.source = *sourceOf(reference->name());
        data.rawXML = container->xmlString();
        return data;
    }

    data.source = *sourceOf(cache->name());
    const bool numbers = data.source == ChartDataSource::numberCache || data.source == ChartDataSource::numberLiteral;
    std::unordered_set<std::int64_t> seen;
    // Starting at -1 lets an empty cache with a count of 0 pass the consistency check below, since
    // -1 is less than 0.
    std::int64_t largestIndex = -1;
    for (const auto& entry : cache->content()) {
        const MarkupNode* point = entry.nodePointer();
        if (!point || point->name() != "pt" || point->namespaceURI() != chartNamespace) continue;
        checkCancellation();
        const auto index = pptx::parseInteger(point->attribute("idx"));
        const MarkupNodePtr value = point->childNamed("v", chartNamespace);
        // The insertion comes last in the condition, so only a valid index with a value is
        // recorded, and a second point with the same index is rejected.
        if (!index || *index < 0 || !value || !seen.insert(*index).second)
            throw SlideError::corruptedPackage("chartのcache pointが不正または重複しています");
        largestIndex = std::max(largestIndex, *index);
        std::string text = value->textContent();
        // Text such as "#N/A" in a number cache is kept as it stands, because points store text
        // and not numbers.
        if (numbers && !pptx::parseFiniteDecimal(text))
            warn(SlideWarning::Code::unsupportedContent, chartPart, "pt", "不正なchart数値を字句のまま保持します",
                 FeatureID(kChartDataFeature));
        data.points.push_back(ChartPoint{*index, std::move(text)});
    }
    data.pointCount = pptx::parseInteger(childValue(*cache, "ptCount", chartNamespace));
    // Gaps are allowed: with a count of 3, indices 0 and 2 pass, whereas index 3 triggers the
    // warning. Without a count nothing is compared.
    if (data.pointCount && (*data.pointCount < 0 || largestIndex >= *data.pointCount))
        warn(SlideWarning::Code::unsupportedContent, chartPart, cache->name(), "chartのpointCountとindexが不整合です",
             FeatureID(kChartDataFeature));
    // In this form the points are nested in lvl elements, which the loop above does not enter, so
    // rawXML is where they remain.
    if (data.source == ChartDataSource::multiLevelStringCache)
        warn(SlideWarning::Code::unsupportedContent, chartPart, "multiLvlStrCache", "多段カテゴリはXMLで保持します",
             FeatureID(kChartDataFeature));
    data.formatCode = childText(cache, "formatCode", chartNamespace);
    data.rawXML = container->xmlString();
    return data;
}

}  // namespace quillary::slides
