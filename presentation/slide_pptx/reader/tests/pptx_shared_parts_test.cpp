// Chart and diagram parts that many frames or nested diagrams name: parsed once per read, each use
// counted against the read's expanded-bytes budget, diagram chains bounded and cycles refused.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "presentation/slide_pptx/reader/tests/reader_fixture.h"

namespace quillary::slides::testing::pptx_shared_parts_test {
namespace {

const std::string kSlideID = "256";
const std::string kDiagramNS = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
const std::string kDrawingNS = "http://schemas.microsoft.com/office/drawing/2008/diagram";
const SlideError kTotal = SlideError::limitExceeded("PPTX chart・diagram累計");

// A diagram whose data part is data<N>.xml and whose saved drawing drawing<N>.xml holds `shapes`,
// named by relationships of `fromPart`. Returns the relationships for the frame.
DiagramRelationships addDiagramTo(PPTXBuilder& builder, const std::string& fromPart, int number,
                                  const std::string& shapes) {
    const std::string folder = "ppt/diagrams/";
    const std::string data = folder + "data" + std::to_string(number) + ".xml";
    const std::string drawing = folder + "drawing" + std::to_string(number) + ".xml";
    DiagramRelationships ids;
    ids.drawing = builder.addRelationship(fromPart, "diagramDrawing", relativeTarget(fromPart, drawing));
    ids.data = builder.addRelationship(fromPart, "diagramData", relativeTarget(fromPart, data));
    ids.layout = builder.addRelationship(fromPart, "diagramLayout", relativeTarget(fromPart, folder + "layout.xml"));
    ids.style = builder.addRelationship(fromPart, "diagramQuickStyle", relativeTarget(fromPart, folder + "style.xml"));
    ids.colors = builder.addRelationship(fromPart, "diagramColors", relativeTarget(fromPart, folder + "colors.xml"));
    for (const char* name : {"layout.xml", "style.xml", "colors.xml"})
        builder.setPart(folder + name, "<dgm:x xmlns:dgm=\"" + kDiagramNS + "\"/>");
    builder.setPart(data, "<dgm:dataModel xmlns:dgm=\"" + kDiagramNS + "\"><dgm:extLst><dsp:dataModelExt xmlns:dsp=\"" +
                              kDrawingNS + "\" relId=\"" + *ids.drawing + "\"/></dgm:extLst></dgm:dataModel>");
    builder.setPart(drawing, "<dsp:drawing xmlns:dsp=\"" + kDrawingNS +
                                 "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                                 "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                                 "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                                 "<dsp:spTree><dsp:nvGrpSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvGrpSpPr/>"
                                 "</dsp:nvGrpSpPr><dsp:grpSpPr/>" +
                                 shapes + "</dsp:spTree></dsp:drawing>");
    return ids;
}

std::string drawingPath(int number) { return "ppt/diagrams/drawing" + std::to_string(number) + ".xml"; }

// `content` inside `groups` nested groups whose ids start at `firstID`.
std::string inGroups(const std::string& content, int groups, int firstID = 1000) {
    std::string open;
    std::string close;
    for (int group = 0; group < groups; ++group) {
        open += "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"" + std::to_string(firstID + group) +
                "\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>";
        close += "</p:grpSp>";
    }
    return open + content + close;
}

// Diagrams nested `levels` deep: the slide's diagram 1 holds diagram 2 in its drawing, and so on;
// every diagram frame sits inside `groups` nested groups.
PPTXBuilder nestedDiagrams(int levels, int groups = 0) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    std::string inner =
        "<dsp:sp><dsp:nvSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr/>"
        "</dsp:sp>";
    for (int level = levels; level >= 2; --level) {
        const auto ids = addDiagramTo(builder, drawingPath(level - 1), level, inner);
        inner = inGroups(diagramFrame(level, ids), groups);
    }
    const auto ids = addDiagramTo(builder, builder.slidePath(slide), 1, inner);
    builder.setPart(std::string(kSlidePart),
                    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
                        inGroups(diagramFrame(2, ids), groups) + "</p:spTree></p:cSld></p:sld>");
    return builder;
}

// How many diagrams deep the slide's first element goes, through groups and saved drawings.
int nestingDepth(const Slide& slide) {
    int depth = 0;
    const std::vector<Element>* elements = &slide.elements;
    while (!elements->empty()) {
        const Element& element = elements->front();
        if (element.kind == ElementKind::group) {
            elements = &element.children;
        } else if (element.diagram) {
            ++depth;
            elements = &element.diagram->elements;
        } else {
            break;
        }
    }
    return depth;
}

TEST(PPTXSharedParts, DiagramsNestEightLevelsDeep) {
    {
        const auto reader = readerFor(nestedDiagrams(8));
        EXPECT_EQ(nestingDepth(reader.readSlide(kSlideID, kSlidePart)), 8);
    }
    const auto reader = readerFor(nestedDiagrams(9));
    EXPECT_EQ(failure([&] { reader.readSlide(kSlideID, kSlidePart); }),
              SlideError::limitExceeded("PPTX diagram入れ子"));
}

TEST(PPTXSharedParts, TheDeepestNestingReadsOnTheCallStack) {
    // Every part as deep as the XML reader lets it be, eight diagrams down: about a thousand
    // nested elements, read by recursion.
    const auto reader = readerFor(nestedDiagrams(8, 118));
    EXPECT_EQ(nestingDepth(reader.readSlide(kSlideID, kSlidePart)), 8);
    ReadOptions shallow;
    shallow.limits.maxXMLDepth = 100;
    EXPECT_EQ(failure([&] { readerFor(nestedDiagrams(8, 118), shallow).readSlide(kSlideID, kSlidePart); }).kind(),
              SlideError::Kind::limitExceeded);
}

TEST(PPTXSharedParts, ACycleThroughTwoDiagramsFails) {
    // Slide → diagram 1 → its drawing holds diagram 2 → its drawing names diagram 1's data again.
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const auto first = addDiagramTo(builder, builder.slidePath(slide), 1, "");
    const auto second = addDiagramTo(builder, drawingPath(1), 2, "");
    // Drawing 2 names data 1 through relationships of its own.
    DiagramRelationships back = second;
    back.data = builder.addRelationship(drawingPath(2), "diagramData", "data1.xml");
    back.layout = builder.addRelationship(drawingPath(2), "diagramLayout", "layout.xml");
    back.style = builder.addRelationship(drawingPath(2), "diagramQuickStyle", "style.xml");
    back.colors = builder.addRelationship(drawingPath(2), "diagramColors", "colors.xml");
    auto drawingWith = [&](const std::string& frame) {
        return "<dsp:drawing xmlns:dsp=\"" + kDrawingNS +
               "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
               "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><dsp:spTree>" +
               frame + "</dsp:spTree></dsp:drawing>";
    };
    builder.setPart(drawingPath(1), drawingWith(diagramFrame(3, second)));
    builder.setPart(drawingPath(2), drawingWith(diagramFrame(4, back)));
    builder.setPart(std::string(kSlidePart),
                    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
                        diagramFrame(2, first) + "</p:spTree></p:cSld></p:sld>");
    const auto reader = readerFor(builder);
    EXPECT_EQ(failure([&] { reader.readSlide(kSlideID, kSlidePart); }),
              SlideError::corruptedPackage("循環したdiagram drawing参照"));

    // The same drawing naming a diagram whose drawing is drawing 1 again.
    const std::string dataThree = "ppt/diagrams/data3.xml";
    builder.addRelationship(dataThree, "diagramDrawing", "drawing1.xml");  // rId1 of data 3
    back.data = builder.addRelationship(drawingPath(2), "diagramData", "data3.xml");
    builder.setPart(dataThree, "<dgm:dataModel xmlns:dgm=\"" + kDiagramNS + "\"><dsp:dataModelExt xmlns:dsp=\"" +
                                   kDrawingNS + "\" relId=\"rId1\"/></dgm:dataModel>");
    builder.setPart(drawingPath(2), drawingWith(diagramFrame(4, back)));
    const auto again = readerFor(builder);
    EXPECT_EQ(failure([&] { again.readSlide(kSlideID, kSlidePart); }),
              SlideError::corruptedPackage("循環したdiagram drawing参照"));
}

TEST(PPTXSharedParts, DrawingsThatFanOutAreBoundByTheTotal) {
    // Each level's drawing holds ten frames naming the next level's diagram: 10^5 uses at the
    // bottom of five levels. The parts are parsed once; the uses add up and stop the read.
    PPTXBuilder builder = nestedDiagrams(1);
    std::string frames;
    for (int level = 5; level >= 2; --level) {
        const auto ids = addDiagramTo(builder, drawingPath(level - 1), level, frames);
        frames.clear();
        for (int copy = 0; copy < 10; ++copy) frames += diagramFrame(100 + copy, ids);
    }
    builder.setPart(drawingPath(1), "<dsp:drawing xmlns:dsp=\"" + kDrawingNS +
                                        "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                                        "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
                                        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                        "relationships\"><dsp:spTree>" +
                                        frames + "</dsp:spTree></dsp:drawing>");
    ReadOptions options;
    options.limits.maxExpandedBytes = 4 * 1024 * 1024;
    const auto reader = readerFor(builder, options);
    EXPECT_EQ(failure([&] { reader.readSlide(kSlideID, kSlidePart); }), kTotal);
    EXPECT_LE(reader.sharedPartBytes(), options.limits.maxExpandedBytes);
    // Slide, five data parts and five drawings at most.
    EXPECT_LE(reader.partsParsed(), 11);
}

// A chart part of about `bytes` bytes: one series whose number cache holds enough points.
std::string largeChart(std::size_t bytes) {
    std::string points;
    for (int index = 0; points.size() < bytes; ++index)
        points += "<c:pt idx=\"" + std::to_string(index) + "\"><c:v>" + std::to_string(index % 97) + "</c:v></c:pt>";
    return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart><c:plotArea>"
           "<c:barChart><c:ser><c:idx val=\"0\"/><c:val><c:numLit>" +
           points + "</c:numLit></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
}

// A deck whose one slide holds `frames` graphic frames naming one chart part.
PPTXBuilder manyFrames(int frames, const std::string& chart) {
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string id = builder.addChart(slide, chart);
    std::string shapes;
    for (int frame = 0; frame < frames; ++frame) shapes += chartFrame(frame + 2, id);
    builder.setPart(std::string(kSlidePart),
                    "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
                        shapes + "</p:spTree></p:cSld></p:sld>");
    return builder;
}

TEST(PPTXSharedParts, AChartPartIsParsedOncePerRead) {
    const std::string chart = largeChart(4096);
    const auto reader = readerFor(manyFrames(200, chart));
    const Slide slide = reader.readSlide(kSlideID, kSlidePart);
    ASSERT_EQ(slide.elements.size(), 200u);
    EXPECT_EQ(slide.elements[199].chart, slide.elements[0].chart);
    EXPECT_EQ(reader.partsParsed(), 2);  // the slide and the chart
    EXPECT_EQ(reader.sharedPartBytes(), 200 * static_cast<std::int64_t>(chart.size()));
    // The chart's warnings count every use.
    EXPECT_EQ(countOf(reader, "barChart", "高度なchart書式・ラベルはXMLで保持します。表示は呼出側で判断してください"),
              200);
}

TEST(PPTXSharedParts, EveryUseIsCharged) {
    // The read's total is the package's expanded-bytes limit: large enough for the package here.
    const std::string chart = largeChart(100'000);
    PPTXBuilder builder;
    const int slide = builder.addSlide();
    const std::string id = builder.addChart(slide, chart);
    ReadOptions options;
    options.limits.maxExpandedBytes = 3 * static_cast<std::int64_t>(chart.size()) + 1000;
    const auto reader = readerFor(builder, options);
    const MarkupNodePtr data = fragment(chartFrame(2, id))->childNamed("graphic")->childNamed("graphicData");
    const auto relationships = reader.relationships(kSlidePart);
    for (int use = 0; use < 3; ++use) EXPECT_TRUE(reader.readChart(data.get(), *relationships, kSlidePart));
    EXPECT_EQ(failure([&] { reader.readChart(data.get(), *relationships, kSlidePart); }), kTotal);
    // A copy of the reader is the same read; a new reader starts again.
    const PPTXReader copy = reader;
    EXPECT_EQ(failure([&] { copy.readChart(data.get(), *relationships, kSlidePart); }), kTotal);
    EXPECT_TRUE(readerFor(builder, options).readChart(data.get(), *relationships, kSlidePart));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Peak resident memory of this process since the last reset, in bytes; absent where Linux does
// not let a process reset its peak.
bool resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

std::int64_t peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmHWM:")) continue;
        std::istringstream fields(line.substr(6));
        std::int64_t kibibytes = 0;
        fields >> kibibytes;
        return kibibytes * 1024;
    }
    return -1;
}

TEST(PPTXSharedParts, ManyFramesNamingOneLargeChartFailWithinBoundedMemory) {
    // 2,000 frames naming one 1 MiB chart part: every part is within its own limits, but the uses
    // need 2 GiB of expanded chart markup against a read total of 512 MiB.
    const auto bytes = manyFrames(2000, largeChart(1 << 20)).build(true);
    const PPTXReader reader{OPCPackage(SharedBytes(Bytes(bytes)))};
    const bool measured = resetPeakResident();
    EXPECT_EQ(failure([&] { reader.readSlide(kSlideID, kSlidePart); }), kTotal);
    EXPECT_EQ(reader.partsParsed(), 1);  // the slide; the chart is never parsed
    if (!measured) GTEST_SKIP() << "the peak resident size cannot be reset here";
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer keeps freed memory: resident size says nothing";
    const std::int64_t peak = peakResident();
    std::cout << "[ resident ] peak " << peak / (1024 * 1024) << " MiB while reading the many-frame deck\n";
    EXPECT_LT(peak, 256LL * 1024 * 1024);
}

}  // namespace
}  // namespace quillary::slides::testing::pptx_shared_parts_test
