// Notes slides of new slides and the notes master they need.

#include <array>
#include <charconv>
#include <limits>

#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_pptx/writer/pptx_writer.h"
#include "presentation/slide_pptx/writer/xml_builders.h"

namespace quillary::slides {

namespace {

// Builds the notes part that goes with a slide and finds or makes the notes master it hangs from.
// writeNewNotesSlide first asks ensureNotesMaster for a part name, then loads that master and
// copies the types and indexes of its placeholders into the new notes slide. A generated master
// goes into the part store together with its relationships part, and with a theme part if the
// store lacks the usual one. Both methods work on private relationship trees, which count only
// once they are stored back.
constexpr std::string_view kFirstThemePart = "ppt/theme/theme1.xml";

// One row of the generated master. Both strings go into the XML without escaping, so they must
// hold plain attribute text.
struct NotesPlaceholder {
    std::string_view type;
    std::string_view index;
    Rect frame;  // points, on the 540 × 720 pt notes page of a new package
};

constexpr std::array<NotesPlaceholder, 3> kNotesMasterPlaceholders = {{
    {"sldImg", "2", Rect{55, 55, 430, 270}},
    {"body", "3", Rect{55, 345, 430, 315}},
    {"sldNum", "5", Rect{430, 685, 55, 25}},
}};

// A placeholder index as written: a decimal unsigned 32-bit number; anything else counts as 0.
std::string placeholderIndex(std::optional<std::string_view> text) {
    // Staying at 0 covers the failures where from_chars writes nothing: empty text, a leading
    // sign, or 4294967296, which is out of range.
    std::uint32_t value = 0;
    if (text) {
        const char* first = text->data();
        const char* last = first + text->size();
        const auto [end, error] = std::from_chars(first, last, value);
        // The end check rejects trailing characters: "12a" parses as 12 but stops before the "a",
        // so it becomes 0. "007" passes and is written back as "7".
        if (error != std::errc() || end != last) value = 0;
    }
    return std::to_string(value);
}

}  // namespace

// Looks in order at the source package, the path remembered from an earlier call, and the
// Overrides of this save, and generates a master only when all three have none. Repeated calls
// therefore give the same part.
std::string PPTXWriter::ensureNotesMaster() {
    if (const Preservation* kept = source()) {
        // The source package does not change during a save: it is opened once to answer this.
        if (!sourceNotesMaster_) {
            const OPCPackage package(kept->data, kept->limits);
            const Relationship* master = package.relationships(package.mainPart())->firstOfType("notesMaster");
            // A relationship without a path is stored as an inner nothing, the same as no
            // relationship. The outer optional is then set either way, so the package is not
            // opened again.
            sourceNotesMaster_ = master ? master->path : std::nullopt;
        }
        if (*sourceNotesMaster_) return **sourceNotesMaster_;
    }
    if (notesMasterPath_) return *notesMasterPath_;
    // A master may already be in the store with its Override, for example from a cloned slide.
    // With several, the first by part name wins, because the map is ordered.
    for (const auto& [part, contentType] : overrides_) {
        if (contentType == PPTXContentType::notesMaster) {
            notesMasterPath_ = part;
            return part;
        }
    }

    const std::string master = uniquePartName("ppt/notesMasters", "xml");
    notesMasterPath_ = master;

    std::string shapes;
    // Id 1 belongs to the group header of the shape tree, so the three placeholders get 2, 3 and
    // 4.
    int shapeID = 2;
    for (const NotesPlaceholder& placeholder : kNotesMasterPlaceholders) {
        // The element is only a carrier for the frame that transformXML turns into markup; its
        // empty strings are not otherwise used here.
        Element framed("", "", ElementKind::shape, placeholder.frame);
        shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(shapeID++) + "\" name=\"" +
                  std::string(placeholder.type) + "\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"" +
                  std::string(placeholder.type) + "\" idx=\"" + std::string(placeholder.index) +
                  "\"/></p:nvPr></p:nvSpPr><p:spPr>" + transformXML(framed, false) +
                  "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr></p:sp>";
    }
    std::string body = "<p:cSld><p:spTree>";
    body += kGeneratedGroupShapeHeader;
    body += shapes;
    body +=
        "</p:spTree></p:cSld><p:clrMap accent1=\"accent1\" accent2=\"accent2\" accent3=\"accent3\" accent4=\"accent4\" "
        "accent5=\"accent5\" accent6=\"accent6\" bg1=\"lt1\" bg2=\"lt2\" folHlink=\"folHlink\" hlink=\"hlink\" "
        "tx1=\"dk1\" tx2=\"dk2\"/><p:notesStyle/>";
    storePart(master, wrapPresentationPart("notesMaster", body), PPTXContentType::notesMaster);

    std::string theme(kFirstThemePart);
    // An existing first theme part is shared. Otherwise the presentation's theme is written under
    // a fresh name, so no stored part is overwritten.
    if (!parts_.contains(theme)) {
        theme = uniquePartName("ppt/theme", "xml");
        storePart(theme, themeXML(presentation_.theme), PPTXContentType::theme);
    }
    MarkupNodePtr relationships = relationshipsNode(master);
    ensureRelationship(*relationships, "theme", "/" + theme, false, false);
    // relationshipsNode returns a detached tree, so without this store the theme relationship
    // would be lost.
    storePart(relationshipsPath(master), relationships->xmlString());
    return master;
}

// The master must exist before anything else here, since the relationships name it and its tree
// supplies the placeholders. The notes part is stored only after the body check has passed.
std::string PPTXWriter::writeNewNotesSlide(const TextBody& notes, std::string_view slidePath) {
    const std::string master = ensureNotesMaster();
    const std::string notesPath = uniquePartName("ppt/notesSlides", "xml");
    MarkupNodePtr relationships = relationshipsNode(notesPath);
    ensureRelationship(*relationships, "notesMaster", "/" + master, false, false);
    ensureRelationship(*relationships, "slide", "/" + std::string(slidePath), false, false);

    // Notes parts are always written in the Transitional vocabulary.
    const LinkResolver links = [&](std::string_view target, bool slideLink) {
        // Links in the notes text add entries to the same tree as the master and slide
        // relationships. That is why the tree is stored only at the end, after textBodyXML has
        // run.
        return linkRelationship(target, slideLink, *relationships, false);
    };
    const std::string textBody = textBodyXML(notes, true, links);

    std::vector<MarkupNodePtr> placeholders;
    const MarkupNodePtr masterRoot = loadPart(master);
    // A master without cSld or spTree leaves the list empty, which the body count below then
    // refuses.
    if (const MarkupNodePtr common = masterRoot->childNamed("cSld")) {
        if (const MarkupNodePtr tree = common->childNamed("spTree")) {
            for (const MarkupNodePtr& shape : tree->childrenNamed("sp")) {
                const MarkupNodePtr nonVisual = shape->childNamed("nvSpPr");
                const MarkupNodePtr properties = nonVisual ? nonVisual->childNamed("nvPr") : nullptr;
                if (MarkupNodePtr placeholder = properties ? properties->childNamed("ph") : nullptr)
                    placeholders.push_back(std::move(placeholder));
            }
        }
    }
    std::size_t bodies = 0;
    for (const MarkupNodePtr& placeholder : placeholders) bodies += placeholder->attribute("type") == "body" ? 1 : 0;
    // With no body there is no index to attach the text to, and with two the choice would be
    // arbitrary.
    if (bodies != 1) throw SlideError::unsafeEdit("ノートmasterの本文placeholderが一意ではありません");

    std::string shapes;
    int shapeID = 2;
    for (const std::string_view type :
         {std::string_view("sldImg"), std::string_view("body"), std::string_view("sldNum")}) {
        MarkupNodePtr found;
        for (const MarkupNodePtr& placeholder : placeholders) {
            // The first match is used, so a second slide image or number placeholder in the master
            // is ignored.
            if (placeholder->attribute("type") == type) {
                found = placeholder;
                break;
            }
        }
        // A type the master lacks is skipped without using up an id: without sldImg, body gets id
        // 2 instead of 3.
        if (!found) continue;
        const std::string name(type);
        // The empty spPr leaves position and size to the master's placeholder, which is matched
        // through type and idx.
        shapes += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(shapeID++) + "\" name=\"" + name +
                  "\"/><p:cNvSpPr/><p:nvPr><p:ph type=\"" + name + "\" idx=\"" +
                  placeholderIndex(found->attribute("idx")) + "\"/></p:nvPr></p:nvSpPr><p:spPr></p:spPr>";
        if (type == "body") shapes += textBody;
        shapes += "</p:sp>";
    }

    std::string body = "<p:cSld><p:spTree>";
    body += kGeneratedGroupShapeHeader;
    body += shapes;
    body += "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>";
    storePart(notesPath, wrapPresentationPart("notes", body), PPTXContentType::notesSlide);
    storePart(relationshipsPath(notesPath), relationships->xmlString());
    return notesPath;
}

}  // namespace quillary::slides
