/*
 * Assembles a presentation package in memory, so that tests need no deck on disk. Calls on the
 * builder record slides, layouts, media and raw parts and hand out relationship ids; the XML is
 * written only in parts(), which fills in defaults for what was left empty, then applies raw parts
 * and lastly removals, and build() zips the result. The free functions write shape and frame
 * markup that quotes those ids. Markup is written in Transitional namespaces throughout and turned
 * into Strict, if asked for, as parts() stores it. Layouts must be added before the slides that
 * use them, and slides before their images, notes or comments.
 */
#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/zip/package_writer.h"

namespace quillary::slides::testing {

namespace {

constexpr std::string_view kPML = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kDML = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kChart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
constexpr std::string_view kDiagram = "http://schemas.openxmlformats.org/drawingml/2006/diagram";
// This namespace and the Microsoft one below have no row in the Strict table, so they stay the
// same in a Strict deck.
constexpr std::string_view kPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kDiagramDrawing = "http://schemas.microsoft.com/office/drawing/2008/diagram";

// Transitional URI → Strict URI. The relationships namespace also prefixes the relationship types.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kStrictURIs{{
    {"http://schemas.openxmlformats.org/presentationml/2006/main", "http://purl.oclc.org/ooxml/presentationml/main"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "http://purl.oclc.org/ooxml/drawingml/main"},
    {"http://schemas.openxmlformats.org/drawingml/2006/chart", "http://purl.oclc.org/ooxml/drawingml/chart"},
    {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "http://purl.oclc.org/ooxml/drawingml/diagram"},
    {"http://schemas.openxmlformats.org/drawingml/2006/picture", "http://purl.oclc.org/ooxml/drawingml/picture"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     "http://purl.oclc.org/ooxml/officeDocument/relationships"},
}};

constexpr std::string_view kMainType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
constexpr std::string_view kMacroMainType = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";
// The common start of several content types; callers append the rest, as in "drawingml.chart+xml".
constexpr std::string_view kTypePrefix = "application/vnd.openxmlformats-officedocument.";

// Declares the prefixes a, r and p on a root element, so that shapes and other fragments pasted
// inside can use them undeclared. The text has no leading space; callers supply it.
std::string rootNamespaces() {
    return "xmlns:a=\"" + std::string(kDML) + "\" xmlns:r=\"" + std::string(kRelationships) + "\" xmlns:p=\"" +
           std::string(kPML) + "\"";
}

// This and the two strings below are built at run time, before main. Calling parts() from another
// file's static initializer could therefore meet them before they exist.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The tree's own group takes shape id 1, so shapes placed in it should number from 2 to stay
// unique on the slide.
const std::string kGroupProperties =
    "<p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
    "<p:grpSpPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/><a:chOff x=\"0\" y=\"0\"/>"
    "<a:chExt cx=\"0\" cy=\"0\"/></a:xfrm></p:grpSpPr>";

// Attributes only, for the clrMap of both the slide master and the notes master. Backgrounds map
// to the light theme colors and text to the dark ones; accents and links map to themselves.
const std::string kColorMap =
    "bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" "
    "accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" folHlink=\"folHlink\"";

// The group properties come first because the schema requires them ahead of the shapes. Empty
// input still gives a valid, empty tree.
std::string shapeTree(std::string_view shapes) {
    return "<p:spTree>" + kGroupProperties + std::string(shapes) + "</p:spTree>";
}

std::string defaultTheme() {
    // Wraps one RGB color in its scheme element: "dk2" and "44546A" become an a:dk2 holding an
    // a:srgbClr. The first dark and light colors are system colors and are written out by hand
    // below.
    auto scheme = [](std::string_view name, std::string_view color) {
        return "<a:" + std::string(name) + "><a:srgbClr val=\"" + std::string(color) + "\"/></a:" + std::string(name) +
               ">";
    };
    std::string colors =
        "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
        "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1>" +
        scheme("dk2", "44546A") + scheme("lt2", "E7E6E6") + scheme("accent1", "4472C4") + scheme("accent2", "ED7D31") +
        scheme("accent3", "A5A5A5") + scheme("accent4", "FFC000") + scheme("accent5", "5B9BD5") +
        scheme("accent6", "70AD47") + scheme("hlink", "0563C1") + scheme("folHlink", "954F72");
    // phClr stands for the color given by whatever refers to the style, so one fill text serves
    // for every entry. Fills, lines, effects and background fills appear three times each, since
    // the schema demands at least three entries per list.
    const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
    // 6350 EMU is half a point, at 12700 EMU to the point.
    const std::string line = "<a:ln w=\"6350\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>";
    return kDeclaration + "<a:theme " + rootNamespaces() + " name=\"Builder Theme\"><a:themeElements>" +
           "<a:clrScheme name=\"Builder\">" + colors + "</a:clrScheme>" +
           "<a:fontScheme name=\"Builder\"><a:majorFont><a:latin typeface=\"Calibri Light\"/><a:ea typeface=\"\"/>"
           "<a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/>"
           "<a:cs typeface=\"\"/></a:minorFont></a:fontScheme>"
           "<a:fmtScheme name=\"Builder\"><a:fillStyleLst>" +
           fill + fill + fill + "</a:fillStyleLst><a:lnStyleLst>" + line + line + line +
           "</a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/>"
           "</a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst>" +
           fill + fill + fill + "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>";
}

std::string defaultMasterTextStyles() {
    // Font sizes are in hundredths of a point, so 1800 is 18 pt. Only the first level is defined,
    // alike for titles, body and other text.
    const std::string level = "<a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr>";
    return "<p:titleStyle>" + level + "</p:titleStyle><p:bodyStyle>" + level + "</p:bodyStyle><p:otherStyle>" + level +
           "</p:otherStyle>";
}

// A clustered column chart with one series, A = 1 and B = 2. The values stand in the caches next
// to the formulas, and addChart() adds no workbook behind them. Axis ids tie it together: the bar
// chart names 1 and 2, and each axis names the other as the one it crosses.
std::string defaultChart() {
    return kDeclaration + "<c:chartSpace xmlns:c=\"" + std::string(kChart) + "\" " + rootNamespaces() +
           "><c:chart><c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>"
           "<c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:tx><c:v>Series 1</c:v></c:tx>"
           "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$3</c:f><c:strCache><c:ptCount val=\"2\"/>"
           "<c:pt idx=\"0\"><c:v>A</c:v></c:pt><c:pt idx=\"1\"><c:v>B</c:v></c:pt></c:strCache></c:strRef></c:cat>"
           "<c:val><c:numRef><c:f>Sheet1!$B$2:$B$3</c:f><c:numCache><c:formatCode>General</c:formatCode>"
           "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt>"
           "</c:numCache></c:numRef></c:val></c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart>"
           "<c:catAx><c:axId val=\"1\"/><c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/>"
           "<c:axPos val=\"b\"/><c:crossAx val=\"2\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:scaling>"
           "<c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"1\"/>"
           "</c:valAx></c:plotArea></c:chart></c:chartSpace>";
}

// Wraps content in a diagram root element. The same name opens and closes the element, so it is
// passed without a prefix; empty content gives an empty definition, as used for styles and colors.
std::string diagramRoot(std::string_view element, std::string_view content) {
    return kDeclaration + "<dgm:" + std::string(element) + " xmlns:dgm=\"" + std::string(kDiagram) + "\" " +
           rootNamespaces() + ">" + std::string(content) + "</dgm:" + std::string(element) + ">";
}

// A model of two points, the document and one item reading "Item", with a connection from the
// first to the second.
std::string defaultDiagramData(std::string_view drawingRelationship) {
    std::string extension;
    // The extension names the drawing part by its relationship id. Without a drawing it is left
    // out altogether, as an empty relId would refer to nothing.
    if (!drawingRelationship.empty())
        extension =
            "<dgm:extLst><a:ext uri=\"http://schemas.microsoft.com/office/drawing/2008/diagram\">"
            "<dsp:dataModelExt xmlns:dsp=\"" +
            std::string(kDiagramDrawing) + "\" relId=\"" + std::string(drawingRelationship) +
            "\" minVer=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"/></a:ext></dgm:extLst>";
    return diagramRoot(
        "dataModel",
        "<dgm:ptLst><dgm:pt modelId=\"{00000000-0000-4000-8000-000000000001}\" type=\"doc\"/>"
        "<dgm:pt modelId=\"{00000000-0000-4000-8000-000000000002}\"><dgm:prSet/><dgm:spPr/>"
        "<dgm:t><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\"/><a:t>Item</a:t></a:r></a:p>"
        "</dgm:t></dgm:pt></dgm:ptLst><dgm:cxnLst><dgm:cxn modelId=\"{00000000-0000-4000-8000-000000000003}\" "
        "srcId=\"{00000000-0000-4000-8000-000000000001}\" destId=\"{00000000-0000-4000-8000-000000000002}\" "
        "srcOrd=\"0\" destOrd=\"0\"/></dgm:cxnLst><dgm:bg/><dgm:whole/>" +
            extension);
}

// The prerendered form of the default diagram: one rectangle, 914400 EMU or one inch square, with
// the same "Item" text as the data model.
std::string defaultDiagramDrawing() {
    return kDeclaration + "<dsp:drawing xmlns:dsp=\"" + std::string(kDiagramDrawing) + "\" xmlns:dgm=\"" +
           std::string(kDiagram) + "\" " + rootNamespaces() +
           "><dsp:spTree><dsp:nvGrpSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvGrpSpPr/></dsp:nvGrpSpPr><dsp:grpSpPr/>"
           "<dsp:sp modelId=\"{00000000-0000-4000-8000-000000000004}\"><dsp:nvSpPr><dsp:cNvPr id=\"0\" name=\"\"/>"
           "<dsp:cNvSpPr/></dsp:nvSpPr><dsp:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"914400\" cy=\"914400\"/>"
           "</a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></dsp:spPr><dsp:txBody><a:bodyPr/><a:lstStyle/>"
           "<a:p><a:r><a:rPr "
           "lang=\"en-US\"/><a:t>Item</a:t></a:r></a:p></dsp:txBody></dsp:sp></dsp:spTree></dsp:drawing>";
}

std::string xmlEscapedText(std::string_view text) { return xmlEscaped(text); }

// Decides which parts get the Strict rewrite in parts(). Relationship parts count as XML because
// their type URIs change as well.
bool isXMLPart(std::string_view path) { return path.ends_with(".xml") || path.ends_with(".rels"); }

// "ppt/slides/slide1.xml" gives "ppt/slides"; a name without a slash, or the empty package source,
// gives an empty string.
std::string folderOf(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

}  // namespace

// ---- Free helpers ------------------------------------------------------------------------------

std::string strictForm(std::string_view transitional) {
    // Works on raw text, not on parsed XML, so a listed URI is replaced wherever it occurs: in a
    // declaration, a graphicData uri, a relationship type or even slide text. URIs outside the
    // table pass through unchanged.
    std::string text(transitional);
    for (const auto& [from, to] : kStrictURIs) {
        std::size_t position = 0;
        while ((position = text.find(from, position)) != std::string::npos) {
            text.replace(position, from.size(), to);
            // The search resumes after the inserted text, so a replacement is never scanned again
            // for the same URI.
            position += to.size();
        }
    }
    return text;
}

MarkupNodePtr fragment(std::string_view xml, Conformance conformance) {
    // Rewriting the text first lets a test keep one Transitional fragment and run it in both
    // forms; the flag tells the parser which form it is getting.
    if (conformance == Conformance::strict) return MarkupNode::parseFragment(strictForm(xml), true);
    return MarkupNode::parseFragment(xml, false);
}

Bytes tinyPNG() {
    static const std::uint8_t kBytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The table is static, and each call returns its own copy for the caller to move or change.
    return Bytes(std::begin(kBytes), std::end(kBytes));
}

std::string relationshipType(std::string_view shortName) {
    // A name containing "://" is taken as a complete type URI, which lets tests use types that
    // have no short name here.
    if (shortName.find("://") != std::string_view::npos) return std::string(shortName);
    if (shortName == "core-properties") return std::string(kPackageRelationships) + "/metadata/core-properties";
    // Media and diagram drawings use Microsoft types that do not share the common prefix. They are
    // also absent from the Strict table, so both forms of a deck carry the same URI.
    if (shortName == "media") return "http://schemas.microsoft.com/office/2007/relationships/media";
    if (shortName == "diagramDrawing") return "http://schemas.microsoft.com/office/2007/relationships/diagramDrawing";
    // "slide" becomes the relationships namespace followed by "/slide". In a Strict deck
    // strictForm() later replaces that leading namespace and keeps the ending.
    return std::string(kRelationships) + "/" + std::string(shortName);
}

// Builds the path from the source part's folder to the target. From ppt/slides/slide1.xml to
// ppt/media/image1.png the segments are [ppt, slides] and [ppt, media, image1.png]; one is shared,
// so one "../" is followed by "media/image1.png".
std::string relativeTarget(std::string_view fromPart, std::string_view toPart) {
    auto split = [](std::string_view path) {
        std::vector<std::string> segments;
        std::size_t start = 0;
        while (start <= path.size()) {
            std::size_t slash = path.find('/', start);
            // The last segment has no slash after it, so it ends with the text; start then moves
            // past the size and the loop stops.
            if (slash == std::string_view::npos) slash = path.size();
            // Empty segments are skipped, so a leading or doubled slash changes nothing and an
            // empty folder yields no segments.
            if (slash > start) segments.emplace_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        return segments;
    };
    const auto from = split(folderOf(fromPart));
    const auto to = split(toPart);
    // Counts the leading folders both paths share. Comparing common + 1 with the target's size
    // keeps its file name out of the count, so the result always ends in a file name.
    std::size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
    std::string target;
    // One step up for each source folder that is not shared; there are none when both parts lie in
    // the same folder.
    for (std::size_t index = common; index < from.size(); ++index) target += "../";
    for (std::size_t index = common; index < to.size(); ++index) {
        target += to[index];
        if (index + 1 < to.size()) target += "/";
    }
    return target;
}

std::string textShape(int id, std::string_view body, std::string_view properties) {
    // A body without "<" is plain text: it is escaped and wrapped in one paragraph, so "R&D" can
    // be passed as it is. A body with "<" is taken as finished paragraph markup and inserted
    // untouched, so text with a literal "<" has to arrive already escaped and wrapped.
    std::string paragraphs(body);
    if (body.find('<') == std::string_view::npos)
        paragraphs = "<a:p><a:r><a:rPr lang=\"en-US\"/><a:t>" + xmlEscapedText(body) + "</a:t></a:r></a:p>";
    const std::string number = std::to_string(id);
    // The box sits one inch from the left and top, four inches wide (3657600 / 914400) and one
    // high. The extra properties follow the geometry, where the schema expects fill, line and
    // effects.
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + number + "\" name=\"TextBox " + number +
           "\"/><p:cNvSpPr txBox=\"1\"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"914400\" y=\"914400\"/>"
           "<a:ext cx=\"3657600\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom>" +
           std::string(properties) + "</p:spPr><p:txBody><a:bodyPr wrap=\"square\"/><a:lstStyle/>" + paragraphs +
           "</p:txBody></p:sp>";
}

// The relationship id must belong to the slide that holds the picture, since ids are counted
// separately for each source part.
std::string pictureShape(int id, std::string_view relationshipID) {
    const std::string number = std::to_string(id);
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + number + "\" name=\"Picture " + number +
           "\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + std::string(relationshipID) +
           "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
           "</p:pic>";
}

namespace {
// The common frame for tables, charts and diagrams, five inches by two. The kind only feeds the
// shape name, as in "Chart 4"; the uri is what declares the content's type. The content goes in as
// markup, unescaped.
std::string graphicFrame(int id, std::string_view kind, std::string_view uri, std::string_view content) {
    const std::string number = std::to_string(id);
    return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"" + number + "\" name=\"" + std::string(kind) + " " +
           number +
           "\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x=\"914400\" "
           "y=\"914400\"/><a:ext cx=\"4572000\" cy=\"1828800\"/></p:xfrm><a:graphic><a:graphicData uri=\"" +
           std::string(uri) + "\">" + std::string(content) + "</a:graphicData></a:graphic></p:graphicFrame>";
}
}  // namespace

// The table argument is the complete table element, not just its rows, because nothing is wrapped
// around it here.
std::string tableFrame(int id, std::string_view table) {
    return graphicFrame(id, "Table", "http://schemas.openxmlformats.org/drawingml/2006/table", table);
}

std::string chartFrame(int id, std::string_view relationshipID) {
    // The chart namespace serves both as graphicData uri and as prefix declaration; a Strict deck
    // rewrites the two together, so they stay equal.
    return graphicFrame(
        id, "Chart", kChart,
        "<c:chart xmlns:c=\"" + std::string(kChart) + "\" r:id=\"" + std::string(relationshipID) + "\"/>");
}

std::string diagramFrame(int id, const DiagramRelationships& relationships) {
    // The frame refers to four of the five diagram parts. The drawing is left out because it is
    // reached through the extension in the data model.
    return graphicFrame(id, "Diagram", kDiagram,
                        "<dgm:relIds xmlns:dgm=\"" + std::string(kDiagram) + "\" r:dm=\"" + relationships.data +
                            "\" r:lo=\"" + relationships.layout + "\" r:qs=\"" + relationships.style + "\" r:cs=\"" +
                            relationships.colors + "\"/>");
}

// ---- The builder -------------------------------------------------------------------------------

PPTXBuilder::PPTXBuilder(Conformance conformance) : conformance_(conformance) {
    // Layout 1 exists from the start, so a slide can be added without defining a layout first.
    layouts_.push_back(LayoutSpec{});
    // The empty source stands for the package itself, whose relationships lead to the presentation
    // and the core properties.
    generatedRelationship("", "officeDocument", "ppt/presentation.xml", false);
    generatedRelationship("", "core-properties", "docProps/core.xml", false);
    // The order fixes the ids. The presentation's master is rId1 and its theme rId2, so the first
    // slide becomes rId3 if nothing else is added before it. On the master, layout 1 is rId1 and
    // the theme rId2.
    generatedRelationship(presentationPath(), "slideMaster", "slideMasters/slideMaster1.xml", false);
    generatedRelationship(presentationPath(), "theme", "theme/theme1.xml", false);
    generatedRelationship(masterPath(), "slideLayout", "../slideLayouts/slideLayout1.xml", false);
    generatedRelationship(masterPath(), "theme", "../theme/theme1.xml", false);
    generatedRelationship(layoutPath(1), "slideMaster", "../slideMasters/slideMaster1.xml", false);
}

std::string PPTXBuilder::generatedRelationship(std::string_view sourcePart, std::string_view type,
                                               std::string_view target, bool external) {
    // Ids count up within each source part, and entries are never removed, so size + 1 is always
    // new. A fresh slide has its layout as rId1; its first image is therefore rId2, which lets a
    // test write the shapes before adding the image.
    auto& list = relationships_[std::string(sourcePart)];
    std::string id = "rId" + std::to_string(list.size() + 1);
    list.push_back({id, relationshipType(type), std::string(target), external});
    return id;
}

std::string PPTXBuilder::addRelationship(std::string_view sourcePart, std::string_view type, std::string_view target,
                                         bool external) {
    // The target is stored as given, relative to the source part unless external. No part is
    // created and none is checked for, so a test can make a link that leads nowhere.
    return generatedRelationship(sourcePart, type, target, external);
}

PPTXBuilder& PPTXBuilder::slideSize(std::int64_t width, std::int64_t height) {
    // Both are in EMU and go into the presentation as they are, without a range check.
    width_ = width;
    height_ = height;
    return *this;
}
// The text replaces any earlier value and goes inside the defaultTextStyle element. An empty
// string brings back the default of parts(); the same holds for core properties, theme and master
// text styles.
PPTXBuilder& PPTXBuilder::defaultTextStyle(std::string xml) {
    defaultTextStyle_ = std::move(xml);
    return *this;
}
// Inserted after the default text style, just before the presentation's closing tag, so it may
// hold only elements the schema allows at that point.
PPTXBuilder& PPTXBuilder::presentationExtras(std::string xml) {
    presentationExtras_ = std::move(xml);
    return *this;
}
PPTXBuilder& PPTXBuilder::coreProperties(std::string xml) {
    coreProperties_ = std::move(xml);
    return *this;
}
// Unlike the other setters this takes a whole part, with XML declaration and root element, since
// parts() stores it without a wrapper.
PPTXBuilder& PPTXBuilder::theme(std::string xml) {
    theme_ = std::move(xml);
    return *this;
}
PPTXBuilder& PPTXBuilder::masterShapes(std::string xml) {
    masterShapes_ = std::move(xml);
    return *this;
}
PPTXBuilder& PPTXBuilder::masterTextStyles(std::string xml) {
    masterTextStyles_ = std::move(xml);
    return *this;
}

int PPTXBuilder::addLayout(LayoutSpec spec) {
    // The size after the push is the new layout's number: the first call returns 2, because the
    // constructor has already made layout 1.
    layouts_.push_back(std::move(spec));
    const int number = static_cast<int>(layouts_.size());
    // parts() finds this relationship again by comparing the target text, so both places must
    // spell the path the same way.
    generatedRelationship(masterPath(), "slideLayout", "../slideLayouts/slideLayout" + std::to_string(number) + ".xml",
                          false);
    generatedRelationship(layoutPath(number), "slideMaster", "../slideMasters/slideMaster1.xml", false);
    return number;
}

std::string PPTXBuilder::layoutPath(int layout) const {
    return "ppt/slideLayouts/slideLayout" + std::to_string(layout) + ".xml";
}

int PPTXBuilder::addSlide(SlideSpec spec) {
    // Checked before anything is recorded, so a bad layout number leaves the builder unchanged.
    // Valid numbers run from 1 to the count of layouts added so far.
    if (spec.layout < 1 || spec.layout > static_cast<int>(layouts_.size()))
        throw std::invalid_argument("no such layout");
    slides_.push_back({std::move(spec), std::nullopt, {}});
    const int number = static_cast<int>(slides_.size());
    generatedRelationship(presentationPath(), "slide", "slides/slide" + std::to_string(number) + ".xml", false);
    // The layout number is read back from the stored slide because spec has been moved from. This
    // is the slide's first generated relationship, normally its rId1.
    generatedRelationship(slidePath(number), "slideLayout",
                          "../slideLayouts/slideLayout" + std::to_string(slides_.back().spec.layout) + ".xml", false);
    return number;
}

int PPTXBuilder::addSlide(std::string shapes) {
    // Everything except the shapes keeps the defaults of SlideSpec, the layout number included.
    SlideSpec spec;
    spec.shapes = std::move(shapes);
    return addSlide(std::move(spec));
}

std::string PPTXBuilder::slidePath(int slide) const { return "ppt/slides/slide" + std::to_string(slide) + ".xml"; }

std::string PPTXBuilder::notesPath(int slide) const {
    return "ppt/notesSlides/notesSlide" + std::to_string(slide) + ".xml";
}

std::string PPTXBuilder::addImage(int slide, Bytes bytes, std::string_view extension) {
    // The counter runs across all slides, so images on different slides never share a path, even
    // with equal bytes.
    const std::string path = "ppt/media/image" + std::to_string(++images_) + "." + std::string(extension);
    // No content type is recorded, so the type comes from the extension's Default entry in
    // parts(), which for images covers png and jpeg.
    generated_[path] = {std::move(bytes), std::nullopt};
    return generatedRelationship(slidePath(slide), "image", relativeTarget(slidePath(slide), path), false);
}

std::string PPTXBuilder::addHyperlink(int slide, std::string_view url) {
    // External targets are stored as the URL itself and marked with TargetMode, so no part is made
    // for them.
    return generatedRelationship(slidePath(slide), "hyperlink", url, true);
}

std::string PPTXBuilder::addSlideLink(int fromSlide, int toSlide) {
    // Slides share a folder, so the target is just a file name such as "slide2.xml". Only the path
    // is computed, so the slide linked to may be added later.
    return generatedRelationship(slidePath(fromSlide), "slide",
                                 relativeTarget(slidePath(fromSlide), slidePath(toSlide)), false);
}

void PPTXBuilder::addNotes(int slide, std::string_view text) {
    // Must be worked out before this slide's text is stored below; afterwards some slide would
    // always have notes and the notes master would never be linked.
    const bool firstNotes =
        std::none_of(slides_.begin(), slides_.end(), [](const auto& s) { return s.notes.has_value(); });
    if (firstNotes) {
        generatedRelationship(presentationPath(), "notesMaster", "notesMasters/notesMaster1.xml", false);
        generatedRelationship("ppt/notesMasters/notesMaster1.xml", "theme", "../theme/theme1.xml", false);
    }
    slides_.at(slide - 1).notes = std::string(text);
    // Slide and notes point at each other, and the notes also point to their master, so a reader
    // can follow the link from either side.
    generatedRelationship(slidePath(slide), "notesSlide", relativeTarget(slidePath(slide), notesPath(slide)), false);
    generatedRelationship(notesPath(slide), "notesMaster", "../notesMasters/notesMaster1.xml", false);
    generatedRelationship(notesPath(slide), "slide", relativeTarget(notesPath(slide), slidePath(slide)), false);
}

std::string PPTXBuilder::addChart(int slide, std::string chartSpace) {
    const std::string path = "ppt/charts/chart" + std::to_string(++charts_) + ".xml";
    // A text passed in must be a whole chart part, declaration included; only an empty one selects
    // the default.
    const std::string content = chartSpace.empty() ? defaultChart() : std::move(chartSpace);
    // The type is given explicitly because the Default entry for the xml extension says only
    // application/xml.
    generated_[path] = {Bytes(content.begin(), content.end()), std::string(kTypePrefix) + "drawingml.chart+xml"};
    return generatedRelationship(slidePath(slide), "chart", relativeTarget(slidePath(slide), path), false);
}

DiagramRelationships PPTXBuilder::addDiagram(int slide, DiagramSpec spec) {
    // One number names all the parts of a diagram: data1, layout1, quickStyle1, colors1 and, if
    // wanted, drawing1.
    const std::string number = std::to_string(++diagrams_);
    const std::string source = slidePath(slide);
    // Stores one part and links it from the slide. The order of the calls below decides the ids:
    // on a slide that has only its layout, the drawing is rId2, data rId3, layout rId4, style rId5
    // and colors rId6. Without a drawing, data starts at rId2.
    auto add = [&](std::string_view name, std::string content, std::string contentType, std::string_view type) {
        const std::string path = "ppt/diagrams/" + std::string(name) + number + ".xml";
        generated_[path] = {Bytes(content.begin(), content.end()), std::move(contentType)};
        return generatedRelationship(source, type, relativeTarget(source, path), false);
    };
    DiagramRelationships ids;
    // The drawing's relationship id goes into the data model, so it is made first.
    if (spec.withDrawing)
        ids.drawing = add("drawing", spec.drawing.empty() ? defaultDiagramDrawing() : spec.drawing,
                          "application/vnd.ms-office.drawingml.diagramDrawing+xml", "diagramDrawing");
    // With no drawing the empty id makes the default model omit its extension. Data supplied by
    // the caller is stored unchanged, so it must quote the drawing's id itself.
    ids.data = add("data", spec.data.empty() ? defaultDiagramData(ids.drawing.value_or("")) : spec.data,
                   std::string(kTypePrefix) + "drawingml.diagramData+xml", "diagramData");
    ids.layout = add("layout",
                     spec.layout.empty() ? diagramRoot("layoutDef", "<dgm:layoutNode name=\"diagram\"/>") : spec.layout,
                     std::string(kTypePrefix) + "drawingml.diagramLayout+xml", "diagramLayout");
    ids.style = add("quickStyle", spec.style.empty() ? diagramRoot("styleDef", "") : spec.style,
                    std::string(kTypePrefix) + "drawingml.diagramStyle+xml", "diagramQuickStyle");
    ids.colors = add("colors", spec.colors.empty() ? diagramRoot("colorsDef", "") : spec.colors,
                     std::string(kTypePrefix) + "drawingml.diagramColors+xml", "diagramColors");
    return ids;
}

int PPTXBuilder::authorIndex(std::string_view author) {
    // The authors part is linked once, when the first author appears; parts() writes that part
    // only if there are authors.
    if (authors_.empty()) generatedRelationship(presentationPath(), "commentAuthors", "commentAuthors.xml", false);
    // A known author keeps the earlier position. That position is the id written in both the
    // author list and the comments, so authors_ must not be reordered.
    auto found = std::find(authors_.begin(), authors_.end(), author);
    if (found != authors_.end()) return static_cast<int>(found - authors_.begin());
    authors_.emplace_back(author);
    return static_cast<int>(authors_.size()) - 1;
}

void PPTXBuilder::addComment(int slide, std::string_view text, std::string_view author) {
    // Called only to register the author; the index is looked up again in parts().
    authorIndex(author);
    // Slide numbers start at 1, and at() throws std::out_of_range for zero or a number past the
    // last slide.
    auto& entry = slides_.at(slide - 1);
    // A slide has a single comments part holding all its comments, so it is linked only before the
    // first one is stored.
    if (entry.comments.empty())
        generatedRelationship(slidePath(slide), "comments",
                              relativeTarget(slidePath(slide), "ppt/comments/comment" + std::to_string(slide) + ".xml"),
                              false);
    entry.comments.emplace_back(std::string(author), std::string(text));
}

MediaRelationships PPTXBuilder::addMedia(int slide, MediaKind kind, Bytes bytes) {
    const bool video = kind == MediaKind::video;
    const std::string path = "ppt/media/media" + std::to_string(++media_) + (video ? ".mp4" : ".m4a");
    generated_[path] = {std::move(bytes), std::nullopt};
    // Both relationships below lead to the same file: one of the Microsoft media type, the other
    // of the older video or audio type. A slide with only its layout gets rId2 and rId3.
    const std::string target = relativeTarget(slidePath(slide), path);
    MediaRelationships ids;
    ids.path = path;
    ids.media = generatedRelationship(slidePath(slide), "media", target, false);
    ids.legacy = generatedRelationship(slidePath(slide), video ? "video" : "audio", target, false);
    return ids;
}

void PPTXBuilder::setPart(std::string path, std::string content, std::optional<std::string> contentType) {
    // Turns the text into bytes and calls the overload below, so both forms follow the same rules.
    setPart(std::move(path), Bytes(content.begin(), content.end()), std::move(contentType));
}

void PPTXBuilder::setPart(std::string path, Bytes content, std::optional<std::string> contentType) {
    // Setting a part cancels an earlier removal, so the later call wins. This has to come before
    // the next line, which moves the path away.
    std::erase(removed_, path);
    raw_[std::move(path)] = {std::move(content), std::move(contentType)};
}

// Only notes the path. Relationships and content type entries that name the part stay in place,
// which gives a test a package with a reference to a missing part.
void PPTXBuilder::removePart(std::string path) { removed_.push_back(std::move(path)); }

std::string PPTXBuilder::namespaced(std::string_view xml) const {
    return conformance_ == Conformance::strict ? strictForm(xml) : std::string(xml);
}

// Writes the whole package from the recorded state without changing it, so it can be called again
// after further additions. The xml map gathers the written parts and overrides their content
// types, both keyed by path without a leading slash.
std::map<std::string, SharedBytes> PPTXBuilder::parts() const {
    std::map<std::string, std::string> xml;
    std::map<std::string, std::string> overrides;
    const std::string pml = "application/vnd.openxmlformats-officedocument.presentationml.";

    // Presentation.
    {
        const auto& presentationRelationships = relationships_.at(presentationPath());
        // Looks an id up by the exact target text that was recorded. A mismatch is a mistake in
        // the builder itself, hence the logic_error in place of an empty id in the output.
        auto idOf = [&](std::string_view target) {
            for (const auto& relationship : presentationRelationships)
                if (relationship.target == target) return relationship.id;
            throw std::logic_error("missing presentation relationship");
        };
        std::string slideList;
        for (std::size_t index = 0; index < slides_.size(); ++index) {
            const std::string number = std::to_string(index + 1);
            slideList += "<p:sldId id=\"" + slideID(static_cast<int>(index + 1)) + "\" r:id=\"" +
                         idOf("slides/slide" + number + ".xml") + "\"/>";
        }
        const bool hasNotes =
            std::any_of(slides_.begin(), slides_.end(), [](const auto& slide) { return slide.notes.has_value(); });
        // Only the presentation root carries the conformance attribute; the other parts show
        // Strict through their namespaces alone.
        std::string text = kDeclaration + "<p:presentation " + rootNamespaces() +
                           (conformance_ == Conformance::strict ? " conformance=\"strict\"" : "") +
                           " saveSubsetFonts=\"1\"><p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"" +
                           idOf("slideMasters/slideMaster1.xml") + "\"/></p:sldMasterIdLst>";
        // The order from here on follows the schema: master list, notes master list, slide list,
        // slide size, notes size, default text style.
        if (hasNotes)
            text += "<p:notesMasterIdLst><p:notesMasterId r:id=\"" + idOf("notesMasters/notesMaster1.xml") +
                    "\"/></p:notesMasterIdLst>";
        // A deck without slides omits the list element entirely.
        if (!slides_.empty()) text += "<p:sldIdLst>" + slideList + "</p:sldIdLst>";
        text += "<p:sldSz cx=\"" + std::to_string(width_) + "\" cy=\"" + std::to_string(height_) +
                "\"/><p:notesSz cx=\"6858000\" cy=\"9144000\"/>";
        text += "<p:defaultTextStyle>" +
                (defaultTextStyle_.empty() ? std::string("<a:lvl1pPr><a:defRPr sz=\"1800\"/></a:lvl1pPr>")
                                           : defaultTextStyle_) +
                "</p:defaultTextStyle>" + presentationExtras_ + "</p:presentation>";
        xml[presentationPath()] = text;
        // The macro-enabled flag changes only the content type; the presentation's XML stays the
        // same.
        overrides[presentationPath()] = std::string(macroEnabled_ ? kMacroMainType : kMainType);
    }

    xml["docProps/core.xml"] =
        kDeclaration +
        "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
        (coreProperties_.empty() ? std::string("<dc:title>Builder deck</dc:title>") : coreProperties_) +
        "</cp:coreProperties>";
    overrides["docProps/core.xml"] = "application/vnd.openxmlformats-package.core-properties+xml";

    // The package has one theme part; the slide master and the notes master both link to it.
    xml[themePath()] = theme_.empty() ? defaultTheme() : theme_;
    overrides[themePath()] = std::string(kTypePrefix) + "theme+xml";

    // Master and layouts.
    {
        std::string layoutList;
        const auto& masterRelationships = relationships_.at(masterPath());
        for (std::size_t index = 0; index < layouts_.size(); ++index) {
            const std::string target = "../slideLayouts/slideLayout" + std::to_string(index + 1) + ".xml";
            // Layout ids go on from the master's 2147483648, since masters and layouts share one
            // id range: layout 1 gets 2147483649, layout 2 gets 2147483650. The index sets the id,
            // and the relationship supplies only r:id.
            for (const auto& relationship : masterRelationships)
                if (relationship.target == target)
                    layoutList += "<p:sldLayoutId id=\"" + std::to_string(2147483649 + index) + "\" r:id=\"" +
                                  relationship.id + "\"/>";
        }
        // Background index 1001 means the first entry of the theme's background fills. With the
        // default theme that fill takes bg1, which maps to lt1, so slides are white.
        xml[masterPath()] = kDeclaration + "<p:sldMaster " + rootNamespaces() +
                            "><p:cSld><p:bg><p:bgRef idx=\"1001\"><a:schemeClr val=\"bg1\"/></p:bgRef></p:bg>" +
                            shapeTree(masterShapes_) + "</p:cSld><p:clrMap " + kColorMap + "/><p:sldLayoutIdLst>" +
                            layoutList + "</p:sldLayoutIdLst><p:txStyles>" +
                            (masterTextStyles_.empty() ? defaultMasterTextStyles() : masterTextStyles_) +
                            "</p:txStyles></p:sldMaster>";
        overrides[masterPath()] = pml + "slideMaster+xml";
        for (std::size_t index = 0; index < layouts_.size(); ++index) {
            const auto& layout = layouts_[index];
            const std::string path = layoutPath(static_cast<int>(index + 1));
            // Type and name are attribute values and are escaped here; the shapes are markup and
            // go in unchanged.
            xml[path] = kDeclaration + "<p:sldLayout " + rootNamespaces() + " type=\"" +
                        xmlAttributeEscaped(layout.type) + "\" preserve=\"1\"><p:cSld name=\"" +
                        xmlAttributeEscaped(layout.name) + "\">" + shapeTree(layout.shapes) +
                        "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>";
            overrides[path] = pml + "slideLayout+xml";
        }
    }

    // Slides, notes and comments.
    bool anyNotes = false;
    for (std::size_t index = 0; index < slides_.size(); ++index) {
        const auto& slide = slides_[index];
        const int number = static_cast<int>(index + 1);
        // An unnamed slide gets no name attribute at all, which differs from an empty one; the
        // leading space belongs to the attribute.
        const std::string name =
            slide.spec.name.empty() ? "" : " name=\"" + xmlAttributeEscaped(slide.spec.name) + "\"";
        // The attributes follow the namespaces directly, so they must begin with their own space.
        // The background goes before the shape tree, and the tail after the color map override,
        // where the schema places transition and timing.
        xml[slidePath(number)] = kDeclaration + "<p:sld " + rootNamespaces() + slide.spec.attributes + "><p:cSld" +
                                 name + ">" + slide.spec.background + shapeTree(slide.spec.shapes) +
                                 "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>" + slide.spec.tail +
                                 "</p:sld>";
        overrides[slidePath(number)] = pml + "slide+xml";
        if (slide.notes) {
            anyNotes = true;
            // The text goes into a body placeholder with idx 1 as a single run, escaped, so notes
            // cannot carry markup of their own.
            xml[notesPath(number)] =
                kDeclaration + "<p:notes " + rootNamespaces() + "><p:cSld>" +
                shapeTree(
                    "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Notes Placeholder 1\"/><p:cNvSpPr>"
                    "<a:spLocks noGrp=\"1\"/></p:cNvSpPr><p:nvPr><p:ph type=\"body\" idx=\"1\"/></p:nvPr>"
                    "</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang=\"en-US\"/>"
                    "<a:t>" +
                    xmlEscapedText(*slide.notes) + "</a:t></a:r></a:p></p:txBody></p:sp>") +
                "</p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>";
            overrides[notesPath(number)] = pml + "notesSlide+xml";
        }
        if (!slide.comments.empty()) {
            std::string list;
            // Comment numbers start again at 1 on each slide.
            int commentIndex = 0;
            for (const auto& [author, text] : slide.comments) {
                // The author is always found, because addComment() registers the name before it
                // stores the comment.
                const auto found = std::find(authors_.begin(), authors_.end(), author);
                list += "<p:cm authorId=\"" + std::to_string(found - authors_.begin()) +
                        "\" dt=\"2024-01-01T00:00:00.000\" idx=\"" + std::to_string(++commentIndex) +
                        "\"><p:pos x=\"10\" y=\"10\"/><p:text>" + xmlEscapedText(text) + "</p:text></p:cm>";
            }
            const std::string path = "ppt/comments/comment" + std::to_string(number) + ".xml";
            xml[path] = kDeclaration + "<p:cmLst " + rootNamespaces() + ">" + list + "</p:cmLst>";
            overrides[path] = pml + "comments+xml";
        }
    }
    if (anyNotes) {
        // One notes master with an empty shape tree serves all notes, and it is written only when
        // some slide has notes, matching the link made by addNotes().
        xml["ppt/notesMasters/notesMaster1.xml"] = kDeclaration + "<p:notesMaster " + rootNamespaces() + "><p:cSld>" +
                                                   shapeTree("") + "</p:cSld><p:clrMap " + kColorMap +
                                                   "/></p:notesMaster>";
        overrides["ppt/notesMasters/notesMaster1.xml"] = pml + "notesMaster+xml";
    }
    if (!authors_.empty()) {
        std::string list;
        // The position in authors_ becomes the author's id, the same number the comments above
        // refer to, and also the color index.
        for (std::size_t index = 0; index < authors_.size(); ++index)
            list += "<p:cmAuthor id=\"" + std::to_string(index) + "\" name=\"" + xmlAttributeEscaped(authors_[index]) +
                    "\" initials=\"" + xmlAttributeEscaped(authors_[index].substr(0, 1)) +
                    "\" lastIdx=\"1\" clrIdx=\"" + std::to_string(index) + "\"/>";
        xml["ppt/commentAuthors.xml"] =
            kDeclaration + "<p:cmAuthorLst " + rootNamespaces() + ">" + list + "</p:cmAuthorLst>";
        overrides["ppt/commentAuthors.xml"] = pml + "commentAuthors+xml";
    }

    // Relationships parts.
    for (const auto& [source, list] : relationships_) {
        std::string text = kDeclaration + "<Relationships xmlns=\"" + std::string(kPackageRelationships) + "\">";
        for (const auto& relationship : list)
            text += "<Relationship Id=\"" + relationship.id + "\" Type=\"" + xmlAttributeEscaped(relationship.type) +
                    "\" Target=\"" + xmlAttributeEscaped(relationship.target) + "\"" +
                    (relationship.external ? " TargetMode=\"External\"" : "") + "/>";
        xml[relationshipsPath(source)] = text + "</Relationships>";
    }

    std::map<std::string, SharedBytes> result;
    // Puts one part into the result and, if a type is given, overwrites the recorded one. A raw
    // part that replaces a written one without naming a type keeps the type already recorded for
    // that path.
    auto store = [&](const std::string& path, const Bytes& content, const std::optional<std::string>& contentType) {
        if (contentType) overrides[path] = *contentType;
        if (isXMLPart(path)) {
            // The Strict rewrite happens at this single point, so it reaches the caller's own
            // markup too; tests supply Transitional text even for raw parts.
            const std::string text =
                namespaced(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
            result[path] = SharedBytes(Bytes(text.begin(), text.end()));
        } else {
            // Other parts, such as images and media, are copied byte for byte, as a text
            // replacement could damage them.
            result[path] = SharedBytes(Bytes(content));
        }
    };
    // The order sets the precedence, since a later store under the same path replaces the earlier
    // one: written XML first, then added parts, then raw parts from setPart().
    for (const auto& [path, text] : xml) store(path, Bytes(text.begin(), text.end()), std::nullopt);
    for (const auto& [path, part] : generated_) store(path, part.content, part.contentType);
    for (const auto& [path, part] : raw_) store(path, part.content, part.contentType);

    // Assembled after the stores because they may still change content types. Defaults go by
    // extension, and an Override for a single part takes precedence over them.
    std::string types =
        kDeclaration +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Default Extension=\"png\" ContentType=\"image/png\"/>"
        "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
        "<Default Extension=\"mp4\" ContentType=\"video/mp4\"/>"
        "<Default Extension=\"m4a\" ContentType=\"audio/mp4\"/>";
    // Part names in this list begin with a slash, which the map keys lack. The map is sorted, so
    // the entries come out in path order.
    for (const auto& [path, contentType] : overrides)
        types += "<Override PartName=\"/" + xmlAttributeEscaped(path) + "\" ContentType=\"" +
                 xmlAttributeEscaped(contentType) + "\"/>";
    types += "</Types>";
    // A raw content types part, already stored above, wins over the one made here.
    if (!raw_.contains("[Content_Types].xml"))
        result["[Content_Types].xml"] = SharedBytes(Bytes(types.begin(), types.end()));

    // Removals come last so that they reach every kind of part, the content types included.
    // Erasing a path that does not exist does nothing.
    for (const auto& path : removed_) result.erase(path);
    return result;
}

// Renders the parts anew on each call, so the archive shows the builder's state at that moment.
Bytes PPTXBuilder::build(bool compress) const { return ZIPWriter::archive(parts(), compress); }

}  // namespace quillary::slides::testing
