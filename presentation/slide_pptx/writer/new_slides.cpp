// New slides and new elements, generated from the model: the slide part, the element nodes and
// the relationships that pictures and links need.

#include <array>
#include <utility>

#include "base/async/cancellation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// Must cover every entry of newImageContentTypes. The second value becomes the extension of the
// media part, so a JPEG is stored as .jpg.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kImageExtensions = {{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/tiff", "tiff"},
    {"image/bmp", "bmp"},
    {"image/svg+xml", "svg"},
    {"image/x-emf", "emf"},
    {"image/x-wmf", "wmf"},
}};

}  // namespace

// Compares the type exactly and gives nullopt for an unknown one. The returned view points into
// the constant table, so it stays valid after the call.
std::optional<std::string_view> newImageExtension(std::string_view contentType) {
    for (const auto& [type, extension] : kImageExtensions)
        if (type == contentType) return extension;
    return std::nullopt;
}

// A cell counts as unmerged only if both spans are 1 and it does not continue a neighbour's merge.
// An empty grid gives true.
bool PPTXWriter::hasOnlyUnmergedCells(const std::vector<std::vector<TableCell>>& rows) {
    for (const auto& row : rows)
        for (const TableCell& cell : row)
            if (cell.rowSpan != 1 || cell.columnSpan != 1 || cell.isMergeContinuation) return false;
    return true;
}

// The elements are serialised before the slide part is put together, because pictures and links
// add entries to the same relationships node. That node is stored at the very end, after the notes
// have added theirs.
void PPTXWriter::writeNewSlide(const Slide& slide, std::string_view slidePath, std::string_view layoutPath) {
    // Tested before this method stores anything, so a slide refused here leaves no part behind.
    if (slide.transition || slide.timing || slide.comments || slide.nativeFeatures)
        throw SlideError::unsafeEdit("遷移・時間構造・コメント・追加内容の新規保存は未対応です");
    if (slide.showMasterShapes || slide.colorMapOverride || slide.usesMasterColorMapping || slide.backgroundReference ||
        slide.themeOverridePath)
        throw SlideError::unsafeEdit("継承投影を持つスライドの新規保存は未対応です");

    MarkupNodePtr relationships = relationshipsNode(slidePath);
    ensureRelationship(*relationships, "slideLayout", "/" + std::string(layoutPath), false, false);

    // Takes "1" out of use before the first shape asks for an id. The same set is passed down
    // through groups, so ids stay unique across the whole slide.
    IDSet usedIDs{"1"};
    std::string shapes;
    for (const Element& element : slide.elements) {
        const std::string id = nextShapeID(usedIDs);
        // Each shape is written on its own and so declares the namespaces it uses.
        shapes += serializeNewElement(element, id, *relationships, false, usedIDs)->xmlString();
    }

    std::string background;
    // The background has to come before the shape tree inside p:cSld, and the schema wants the
    // effect list after the fill.
    if (slide.background) background = "<p:bg><p:bgPr>" + fillXML(slide.background) + "<a:effectLst/></p:bgPr></p:bg>";

    std::string body = "<p:cSld name=\"" + xmlAttributeEscaped(slide.name) + "\">";
    body += background;
    body += "<p:spTree>";
    body += kGeneratedGroupShapeHeader;
    body += shapes;
    body += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>";
    storePart(slidePath, wrapPresentationPart("sld", body), PPTXContentType::slide);

    // Slides are shown by default, so the attribute is written only for hidden ones. It is set on
    // the stored part after loading it back.
    if (slide.isHidden) {
        MarkupNodePtr root = loadPart(slidePath);
        root->setAttribute("show", "0");
        storePart(slidePath, root->xmlString());
    }

    if (slide.notes) {
        const std::string notesPath = writeNewNotesSlide(*slide.notes, slidePath);
        ensureRelationship(*relationships, "notesSlide", "/" + notesPath, false, false);
    }
    storePart(relationshipsPath(slidePath), relationships->xmlString());
}

// Refuses what it cannot generate, builds the element as text and parses that into a node. The
// caller picks the shape id; relationships gains an entry for each picture or link met on the way,
// also from nested children. strict selects the namespace variant and is passed on to each nested
// call.
MarkupNodePtr PPTXWriter::serializeNewElement(const Element& element, std::string_view shapeID,
                                              MarkupNode& relationships, bool strict, IDSet& usedIDs) {
    checkCancellation();

    if (element.kind == ElementKind::opaque || element.rawXML)
        throw SlideError::unsafeEdit("未解釈要素は別スライドへコピーできません");
    // Validation lets an element without a frame pass, but a generated one has no other source for
    // its position and size.
    if (!element.frame) throw SlideError::invalidModel("新規要素にはframeが必要です");
    if (element.placeholder) throw SlideError::unsafeEdit("新規プレースホルダーの作成は未対応です");
    // Validation has only checked that the name is made of letters and digits; here it must be a
    // preset that exists.
    if (element.geometry && !presetShapeNames().contains(element.geometry->preset))
        throw SlideError::invalidModel("未知の図形プリセット: " + element.geometry->preset);
    if (element.customGeometry || element.effects || element.chart || element.diagram || element.media ||
        element.nativeFeatures)
        throw SlideError::unsafeEdit("読取専用のgeometry・効果・chart・diagramを新規保存できません");
    if (element.image && element.image->crop) throw SlideError::unsafeEdit("画像cropの新規保存は未対応です");

    // Captures the parameters by reference, so the resolver may be used only while this call runs.
    const LinkResolver links = [&](std::string_view target, bool slideLink) {
        return linkRelationship(target, slideLink, relationships, strict);
    };

    const std::string id(shapeID);
    // An unnamed element is named after its id: with id 7 it becomes "Shape 7".
    std::string nonVisual = "<p:cNvPr id=\"" + xmlAttributeEscaped(id) + "\" name=\"" +
                            xmlAttributeEscaped(element.name.empty() ? "Shape " + id : element.name) + '"';
    if (element.image) nonVisual += " descr=\"" + xmlAttributeEscaped(element.image->alternativeText) + '"';
    nonVisual += "/>";

    std::string textBody;
    if (element.text) textBody = textBodyXML(*element.text, true, links);

    // Used by shapes, connectors and pictures. Tables and groups call transformXML themselves and
    // take none of the geometry, fill or line built here.
    std::string shapeProperties = transformXML(element, false);
    shapeProperties += "<a:prstGeom prst=\"" +
                       xmlAttributeEscaped(element.geometry ? element.geometry->preset : "rect") +
                       "\"><a:avLst/></a:prstGeom>";
    // A missing fill is written as an explicit "none" instead of being left out; likewise a
    // missing geometry becomes a rectangle above.
    shapeProperties += fillXML(element.fill.value_or(Fill::none()));
    shapeProperties += lineXML(element.stroke, "ln");

    std::string xml;
    switch (element.kind) {
        case ElementKind::shape:
            xml = "<p:sp><p:nvSpPr>" + nonVisual + (element.isTextBox ? "<p:cNvSpPr txBox=\"1\"/>" : "<p:cNvSpPr/>") +
                  "<p:nvPr/></p:nvSpPr><p:spPr>" + shapeProperties + "</p:spPr>" + textBody + "</p:sp>";
            break;
        case ElementKind::connector:
            xml = "<p:cxnSp><p:nvCxnSpPr>" + nonVisual + "<p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr>" +
                  shapeProperties + "</p:spPr>" + textBody + "</p:cxnSp>";
            break;
        case ElementKind::image: {
            if (!element.image) throw SlideError::invalidModel("新規画像内容がありません");
            // Resolved before the markup is built because the picture refers to its bytes only
            // through this relationship id.
            const std::string relationshipID = imageRelationship(*element.image, relationships, strict);
            xml = "<p:pic><p:nvPicPr>" + nonVisual +
                  "<p:cNvPicPr><a:picLocks noChangeAspect=\"1\"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill>"
                  "<a:blip r:embed=\"" +
                  xmlAttributeEscaped(relationshipID) +
                  "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>" + shapeProperties +
                  "</p:spPr></p:pic>";
            break;
        }
        case ElementKind::table: {
            // Validation makes every table element carry its table.
            if (!element.table) throw SlideError::invalidModel("表の内容が不整合です");
            if (!hasOnlyUnmergedCells(element.table->rows))
                throw SlideError::unsafeEdit("結合表の新規保存は未対応です");
            // Readers recognise the graphic frame's content as a table by this address, and Strict
            // and Transitional files use different ones.
            const std::string_view uri = strict ? "http://purl.oclc.org/ooxml/drawingml/table"
                                                : "http://schemas.openxmlformats.org/drawingml/2006/table";
            xml = "<p:graphicFrame><p:nvGraphicFramePr>" + nonVisual +
                  "<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>" + transformXML(element, true) +
                  "<a:graphic><a:graphicData uri=\"" + std::string(uri) + "\">" + tableXML(*element.table, links) +
                  "</a:graphicData></a:graphic></p:graphicFrame>";
            break;
        }
        case ElementKind::group: {
            // Children are scaled by frame size over childFrame size, so a zero side would leave
            // no scale: a frame 200 wide over a childFrame 100 wide doubles them. validateRect
            // accepts zero, so the test is needed here, and its negated form also refuses NaN.
            if (!element.childFrame || !(element.childFrame->width > 0) || !(element.childFrame->height > 0))
                throw SlideError::invalidModel("新規グループには正のchildFrameが必要です");
            std::string children;
            for (const Element& child : element.children) {
                // The child's id comes from the set shared with the whole slide, so shapes inside
                // and outside the group cannot clash.
                const std::string childID = nextShapeID(usedIDs);
                children += serializeNewElement(child, childID, relationships, strict, usedIDs)->xmlString();
            }
            xml = "<p:grpSp><p:nvGrpSpPr>" + nonVisual + "<p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr>" +
                  transformXML(element, false) + "</p:grpSpPr>" + children + "</p:grpSp>";
            break;
        }
        case ElementKind::opaque: break;  // refused above
    }
    return MarkupNode::parseFragment(xml, strict);
}

// New bytes take precedence over a path. With bytes and a type it stores a media part under a
// fresh name; otherwise it reuses the part the path names, provided the package holds it. If
// neither applies the image is refused.
std::string PPTXWriter::imageRelationship(const Image& image, MarkupNode& relationships, bool strict) {
    std::string target;
    if (image.data && image.contentType) {
        const auto extension = newImageExtension(*image.contentType);
        // Validation allows only the types above; a direct call with another is refused alike.
        if (!extension) throw SlideError::invalidModel("画像の種類が不正です");
        const std::string name = uniquePartName("ppt/media", *extension);
        // Stores a copy of the bytes, so the part does not depend on the model's buffer
        // afterwards.
        storePartBytes(name, SharedBytes::copyOf(*image.data), *image.contentType);
        target = "/" + name;
    } else if (image.path && parts_.contains(*image.path)) {
        target = "/" + *image.path;
    } else {
        throw SlideError::invalidModel("画像bytesまたは元パーツがありません");
    }
    return ensureRelationship(relationships, "image", target, false, strict);
}

std::string PPTXWriter::linkRelationship(std::string_view target, bool slideLink, MarkupNode& relationships,
                                         bool strict) {
    // An outside address is passed on unchanged and flagged as external; this is the one
    // relationship here whose target is not a part of the package.
    if (!slideLink) return ensureRelationship(relationships, "hyperlink", target, true, strict);

    // The target may be a slide id or already a part name. An id is translated through
    // slidePaths_; anything else is taken as the part name itself.
    const auto byID = slidePaths_.find(std::string(target));
    const std::string part = byID != slidePaths_.end() ? byID->second : std::string(target);
    bool known = parts_.contains(part);
    // A slide later in the deck may have a path but no stored part yet. When slide 1 links to
    // slide 3, ppt/slides/slide3.xml is found here among the planned paths and not in parts_.
    for (auto entry = slidePaths_.begin(); !known && entry != slidePaths_.end(); ++entry) known = entry->second == part;
    // Refusing here keeps a relationship to a part that is neither stored nor planned out of the
    // package.
    if (!known) throw SlideError::invalidModel("リンク先スライドがありません");
    return ensureRelationship(relationships, "slide", "/" + part, false, strict);
}

}  // namespace quillary::slides
