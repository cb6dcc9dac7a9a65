// A new package for a presentation built in memory: fixed templates for the theme, one master
// with one blank layout, the presentation part and the core properties, and a new part for
// every slide. Always Transitional PPTX.

#include "base/async/cancellation.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/writer_units.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// Part names carry no leading slash, the form used for storing and loading; relationship targets
// get one from absolute().
constexpr std::string_view kThemePart = "ppt/theme/theme1.xml";
constexpr std::string_view kLayoutPart = "ppt/slideLayouts/slideLayout1.xml";
constexpr std::string_view kMasterPart = "ppt/slideMasters/slideMaster1.xml";
constexpr std::string_view kPresentationPart = "ppt/presentation.xml";
constexpr std::string_view kCorePropertiesPart = "docProps/core.xml";

// Ties the names slides use to theme entries: tx1 resolves to dk1 and bg1 to lt1. The default text
// levels written below depend on it, as they colour text with tx1.
constexpr std::string_view kMasterColorMap =
    R"(<p:clrMap accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" )"
    R"(accent6="accent6" bg1="lt1" bg2="lt2" folHlink="folHlink" hlink="hlink" tx1="dk1" tx2="dk2"/>)";

std::string absolute(std::string_view part) { return "/" + std::string(part); }

}  // namespace

// Stores theme, layout and master first, then the slides, and only then the presentation part,
// because its slide list needs the relationship ids handed out while the slides are written. Each
// relationship node is filled in memory and stored once its last entry is in.
void PPTXWriter::buildNewPackage() {
    storePart(kThemePart, themeXML(presentation_.theme), PPTXContentType::theme);

    std::string layout = R"(<p:cSld name="Blank"><p:spTree>)";
    layout += kGeneratedGroupShapeHeader;
    layout += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>";
    storePart(kLayoutPart, wrapPresentationPart("sldLayout", layout), PPTXContentType::slideLayout);
    // Loaded back to set attributes on the root element, since the wrapping call takes only the
    // element name and body. The second store gives no content type; the first one already did.
    const MarkupNodePtr layoutRoot = loadPart(kLayoutPart);
    layoutRoot->setAttribute("type", "blank");
    layoutRoot->setAttribute("preserve", "1");
    storePart(kLayoutPart, layoutRoot->xmlString());

    MarkupNodePtr layoutRelationships = relationshipsNode(kLayoutPart);
    // Layout and master point at each other. The fixed part names allow the layout to refer to the
    // master before that is stored.
    ensureRelationship(*layoutRelationships, "slideMaster", absolute(kMasterPart), false, false);
    storePart(relationshipsPath(kLayoutPart), layoutRelationships->xmlString());

    std::string master = "<p:cSld><p:spTree>";
    master += kGeneratedGroupShapeHeader;
    master += "</p:spTree></p:cSld>";
    master += kMasterColorMap;
    // Layout and master ids must not collide: the master takes 2147483648 in the presentation part
    // and the layout takes the next number.
    master += R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="tvrId1"/></p:sldLayoutIdLst>)"
              R"(<p:txStyles><p:titleStyle/><p:bodyStyle/><p:otherStyle/></p:txStyles>)";
    storePart(kMasterPart, wrapPresentationPart("sldMaster", master), PPTXContentType::slideMaster);

    MarkupNodePtr masterRelationships = relationshipsNode(kMasterPart);
    // The first relationship gets tvrId1, the id the master's layout list names.
    ensureRelationship(*masterRelationships, "slideLayout", absolute(kLayoutPart), false, false);
    ensureRelationship(*masterRelationships, "theme", absolute(kThemePart), false, false);
    storePart(relationshipsPath(kMasterPart), masterRelationships->xmlString());

    MarkupNodePtr relationships = relationshipsNode(kPresentationPart);
    const std::string masterRelationship =
        ensureRelationship(*relationships, "slideMaster", absolute(kMasterPart), false, false);

    const auto& slides = presentation_.slides;
    // Paths are settled for all slides before any slide is written, so a link from the first slide
    // to the third can be resolved. The number is the position in the whole deck, clones included:
    // a new slide after two clones is slide3.xml.
    for (std::size_t position = 0; position < slides.size(); ++position) {
        const Slide& slide = slides[position];
        const auto clone = presentation_.slideClones.find(slide.id);
        slidePaths_[slide.id] = clone != presentation_.slideClones.end()
                                    ? clone->second.slidePath
                                    : "ppt/slides/slide" + std::to_string(position + 1) + ".xml";
    }
    // Placed between the two loops: every path is known by now and no slide has been edited or
    // written yet.
    relinkClonedSlideLinks();

    std::string slideIDs;
    for (std::size_t position = 0; position < slides.size(); ++position) {
        checkCancellation();
        const Slide& slide = slides[position];
        const std::string& path = slidePaths_.at(slide.id);
        const auto clone = presentation_.slideClones.find(slide.id);
        if (clone != presentation_.slideClones.end()) {
            // A clone that still equals its baseline is complete with the parts it brought.
            if (slide != clone->second.baseline)
                editSlideInPlace(slide, clone->second.baseline, path, nullptr, &clone->second);
        } else {
            writeNewSlide(slide, path, kLayoutPart);
        }
        const std::string relationshipID = ensureRelationship(*relationships, "slide", absolute(path), false, false);
        // Slide ids start at 256, the lowest value the format allows, so the third slide gets 258.
        // The order of these entries is the order of the slides in the show.
        slideIDs += "<p:sldId id=\"" + std::to_string(256 + position) + "\" r:id=\"" +
                    xmlAttributeEscaped(relationshipID) + "\"/>";
    }

    // Scanned after the slide loop so that a notes master stored while notes were written is found
    // and linked too.
    for (const auto& [part, contentType] : overrides_)
        if (contentType == PPTXContentType::notesMaster)
            ensureRelationship(*relationships, "notesMaster", absolute(part), false, false);

    std::string levels;
    // Nine levels, matching the paragraph levels 0 to 8 that validation accepts: level 0 uses
    // a:lvl1pPr. The size is in hundredths of a point, so 1800 is 18 pt, and the +mn names refer
    // to the theme's body fonts.
    for (int level = 1; level <= 9; ++level) {
        const std::string name = "a:lvl" + std::to_string(level) + "pPr";
        levels +=
            "<" + name +
            R"(><a:defRPr sz="1800"><a:solidFill><a:schemeClr val="tx1"/></a:solidFill><a:latin typeface="+mn-lt"/>)"
            R"(<a:ea typeface="+mn-ea"/><a:cs typeface="+mn-cs"/></a:defRPr></)" +
            name + ">";
    }

    // The children must follow the schema's order: master list, slide list, slide size, notes
    // size, default text style.
    std::string body = "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"" +
                       xmlAttributeEscaped(masterRelationship) + "\"/></p:sldMasterIdLst><p:sldIdLst>";
    body += slideIDs;
    body += "</p:sldIdLst><p:sldSz cx=\"" + emuText(presentation_.size.width) + "\" cy=\"" +
            emuText(presentation_.size.height) + R"("/><p:notesSz cx="6858000" cy="9144000"/><p:defaultTextStyle>)";
    body += levels;
    body += "</p:defaultTextStyle>";
    storePart(kPresentationPart, wrapPresentationPart("presentation", body), PPTXContentType::presentation);

    const MarkupNodePtr root = loadPart(kPresentationPart);
    if (presentation_.firstSlideNumber)
        root->setAttribute("firstSlideNum", std::to_string(*presentation_.firstSlideNumber));
    // Given the relationships node as well as the root, so both are stored only after this call.
    registerSlideMasters(*root, *relationships, false);
    storePart(kPresentationPart, root->xmlString());
    storePart(relationshipsPath(kPresentationPart), relationships->xmlString());

    storePart(kCorePropertiesPart, corePropertiesXML(presentation_.metadata), PPTXContentType::coreProperties);

    // The empty part name stands for the package itself, whose relationships are stored under
    // _rels/.rels.
    MarkupNodePtr packageRelationships = relationshipsNode("");
    ensureRelationship(*packageRelationships, "officeDocument", absolute(kPresentationPart), false, false);
    // The full type address is passed here because core properties belong to the package
    // namespace, not to the office one that short names such as "slide" stand for.
    ensureRelationship(*packageRelationships, std::string(NS::packageRelationships) + "/metadata/core-properties",
                       absolute(kCorePropertiesPart), false, false);
    storePart("_rels/.rels", packageRelationships->xmlString());

    // Comes last, when every part has been stored.
    updateContentTypes();
}

}  // namespace quillary::slides
