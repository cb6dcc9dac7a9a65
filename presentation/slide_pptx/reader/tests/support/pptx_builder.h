#pragma once

// Builds PPTX packages for tests from small XML templates, so that a test states a deck in a few
// lines: a presentation with one master, one layout and a theme, and the slides, notes, charts,
// diagrams, comments, media and raw parts the test adds. Templates are written in the
// Transitional vocabulary with the prefixes p, a and r; the Strict form is made from them by
// substituting the namespace URIs. Packages are written with ZIPWriter.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/shared_bytes.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides::testing {

enum class Conformance { transitional, strict };

// The Transitional text with every Transitional namespace URI (PresentationML, DrawingML, charts,
// diagrams, pictures and the officeDocument relationships, which also prefixes relationship
// types) replaced by its Strict URI. Other texts pass unchanged.
std::string strictForm(std::string_view transitional);

// One element written with the prefixes a, p and r (and any it declares itself), parsed into a
// tree in the given vocabulary.
MarkupNodePtr fragment(std::string_view xml, Conformance conformance = Conformance::transitional);

// A 1 × 1 PNG image.
Bytes tinyPNG();

// Relationship type URIs of the Transitional vocabulary, by short name ("slide", "image"…).
std::string relationshipType(std::string_view shortName);

// The shortest relative target from one part to another ("../media/image1.png").
std::string relativeTarget(std::string_view fromPart, std::string_view toPart);

// ---- Shapes for the shape tree ---------------------------------------------------------------

// A text box (p:sp) whose text body is `body`: either paragraphs ("<a:p>…</a:p>") or, without a
// "<", one paragraph with one run of that text. `properties` goes inside p:spPr after the
// transform.
std::string textShape(int id, std::string_view body, std::string_view properties = "");
// A picture (p:pic) showing the image of relationship `relationshipID`.
std::string pictureShape(int id, std::string_view relationshipID);
// A graphic frame holding an a:tbl (the whole "<a:tbl>…</a:tbl>" text).
std::string tableFrame(int id, std::string_view table);
// A graphic frame holding the chart of relationship `relationshipID`.
std::string chartFrame(int id, std::string_view relationshipID);

struct DiagramRelationships {
    std::string data;
    std::string layout;
    std::string style;
    std::string colors;
    std::optional<std::string> drawing;  // the saved drawing, when the diagram has one
};
// A graphic frame holding the diagram of those relationships.
std::string diagramFrame(int id, const DiagramRelationships& relationships);

// ---- Parts the builder makes -----------------------------------------------------------------

struct SlideSpec {
    std::string shapes;      // shape-tree content after the group properties
    std::string background;  // a whole "<p:bg>…</p:bg>", or nothing
    std::string tail;        // after p:clrMapOvr: transition, timing, extension list
    std::string attributes;  // on p:sld, e.g. " show=\"0\""
    std::string name;        // the cSld name, none when empty
    int layout = 1;
};

struct LayoutSpec {
    std::string name = "Blank";
    std::string type = "blank";
    std::string shapes;
};

struct DiagramSpec {
    std::string data;     // the whole data-model part; a two-point model when empty
    std::string layout;   // the whole layout-definition part; a minimal one when empty
    std::string style;    // quick style
    std::string colors;   // colour transform
    std::string drawing;  // the saved drawing; a one-shape drawing when empty
    bool withDrawing = true;
};

enum class MediaKind { video, audio };

struct MediaRelationships {
    std::string media;   // the 2007 media relationship
    std::string legacy;  // the video or audio relationship
    std::string path;    // the media part
};

class PPTXBuilder {
public:
    explicit PPTXBuilder(Conformance conformance = Conformance::transitional);

    Conformance conformance() const { return conformance_; }

    // ---- The deck ----------------------------------------------------------------------------

    // In EMU; 12,192,000 × 6,858,000 (16:9) unless set.
    PPTXBuilder& slideSize(std::int64_t width, std::int64_t height);
    // The presentation part declared with the PPTM content type.
    PPTXBuilder& macroEnabled(bool enabled = true) {
        macroEnabled_ = enabled;
        return *this;
    }
    // The children of p:defaultTextStyle.
    PPTXBuilder& defaultTextStyle(std::string xml);
    // Elements appended to p:presentation after the default text style.
    PPTXBuilder& presentationExtras(std::string xml);
    // The children of cp:coreProperties (dc:, dcterms: and cp: prefixes are bound).
    PPTXBuilder& coreProperties(std::string xml);
    // The whole theme part.
    PPTXBuilder& theme(std::string xml);
    // The master's shape-tree content and its p:txStyles children.
    PPTXBuilder& masterShapes(std::string xml);
    PPTXBuilder& masterTextStyles(std::string xml);

    // A further layout of the master; layout 1 exists from the start. Returns its number.
    int addLayout(LayoutSpec spec);
    std::string layoutPath(int layout) const;
    static std::string masterPath() { return "ppt/slideMasters/slideMaster1.xml"; }
    static std::string themePath() { return "ppt/theme/theme1.xml"; }
    static std::string presentationPath() { return "ppt/presentation.xml"; }

    // ---- Slides ------------------------------------------------------------------------------

    // Returns the slide's number, counted from 1; its relationship rId1 is its layout.
    int addSlide(SlideSpec spec);
    int addSlide(std::string shapes = "");
    std::string slidePath(int slide) const;
    // The model id a slide gets: its p:sldId, 256 for the first slide.
    static std::string slideID(int slide) { return std::to_string(255 + slide); }

    // A relationship of any part (the empty text: the package). `type` is a short name of the
    // officeDocument vocabulary ("image") or a whole URI; `target` is written as given. Returns
    // its id, "rId" and the next number of that part.
    std::string addRelationship(std::string_view sourcePart, std::string_view type, std::string_view target,
                                bool external = false);

    // A media part ppt/media/imageN.<extension> and the slide's image relationship to it.
    std::string addImage(int slide, Bytes bytes = tinyPNG(), std::string_view extension = "png");
    // An external hyperlink relationship of the slide.
    std::string addHyperlink(int slide, std::string_view url);
    // A slide relationship from one slide to another.
    std::string addSlideLink(int fromSlide, int toSlide);
    // A notes slide with one body placeholder holding `text`; the notes master comes with it.
    void addNotes(int slide, std::string_view text);
    std::string notesPath(int slide) const;
    // A chart part (the whole c:chartSpace; a one-series bar chart when empty) and the slide's
    // relationship to it.
    std::string addChart(int slide, std::string chartSpace = "");
    // Diagram data, layout, style, colours and (optionally) drawing parts with their relationships.
    DiagramRelationships addDiagram(int slide, DiagramSpec spec = {});
    // A legacy comment on the slide, by an author of the deck's comment-author list.
    void addComment(int slide, std::string_view text, std::string_view author = "Author");
    // A media part with the slide's two relationships to it.
    MediaRelationships addMedia(int slide, MediaKind kind, Bytes bytes = Bytes{0, 0, 0, 0});

    // ---- Raw parts ---------------------------------------------------------------------------

    // Adds or replaces a part, generated ones included. Parts named .xml or .rels go through the
    // Strict substitution too. A content type becomes an Override.
    void setPart(std::string path, std::string content, std::optional<std::string> contentType = std::nullopt);
    void setPart(std::string path, Bytes content, std::optional<std::string> contentType = std::nullopt);
    // Leaves a part out of the package (its content-type override and the relationships to it
    // stay, so that tests can break packages).
    void removePart(std::string path);

    // ---- Output ------------------------------------------------------------------------------

    // Every part by name, as the package will hold it.
    std::map<std::string, SharedBytes> parts() const;
    // The package bytes.
    Bytes build(bool compress = false) const;

private:
    struct RelationshipEntry {
        std::string id;
        std::string type;
        std::string target;
        bool external = false;
    };
    struct SlideEntry {
        SlideSpec spec;
        std::optional<std::string> notes;
        std::vector<std::pair<std::string, std::string>> comments;  // author, text
    };
    struct RawPart {
        Bytes content;
        std::optional<std::string> contentType;
    };

    std::string generatedRelationship(std::string_view sourcePart, std::string_view type, std::string_view target,
                                      bool external);
    int authorIndex(std::string_view author);
    std::string namespaced(std::string_view xml) const;

    Conformance conformance_;
    bool macroEnabled_ = false;
    std::int64_t width_ = 12'192'000;
    std::int64_t height_ = 6'858'000;
    std::string defaultTextStyle_;
    std::string presentationExtras_;
    std::string coreProperties_;
    std::string theme_;
    std::string masterShapes_;
    std::string masterTextStyles_;
    std::vector<LayoutSpec> layouts_;
    std::vector<SlideEntry> slides_;
    std::vector<std::string> authors_;
    std::map<std::string, std::vector<RelationshipEntry>> relationships_;
    std::map<std::string, RawPart> generated_;  // media, charts, diagrams made by the add functions
    std::map<std::string, RawPart> raw_;
    std::vector<std::string> removed_;
    int images_ = 0;
    int charts_ = 0;
    int diagrams_ = 0;
    int media_ = 0;
};

}  // namespace quillary::slides::testing
