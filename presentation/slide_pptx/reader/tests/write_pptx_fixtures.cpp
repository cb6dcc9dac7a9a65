// Writes the builder decks among the capability evidence fixtures into a folder:
//   write_pptx_fixtures <folder>
// The decks in tests/fixtures/ were written by this program and are committed as they came out;
// libreoffice-advanced.pptx is advanced-reading.pptx saved again by LibreOffice Impress, and
// python-pptx.pptx a deck of the public corpus (see python-pptx.LICENSE.txt).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "presentation/slide_pptx/reader/tests/support/pptx_builder.h"

namespace {

using namespace quillary;
using namespace quillary::slides::testing;

// Replaces any file already at that path. An exception from here is not caught in main, so the
// first file that fails ends the program and the later ones are not written.
void save(const std::filesystem::path& file, const Bytes& bytes) {
    // Binary mode matters because ZIP and PNG data hold arbitrary bytes: on a platform that
    // translates line ends in text mode, each 0x0A would gain a byte and the package would no
    // longer open.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its fail state and the write above then does nothing, so
    // this one check covers both an unopenable file and a failed write.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Starts with a space because slideXML joins it straight onto the element name. These are the
// Transitional URIs in every deck; for a Strict deck, setPart substitutes them, since the slide's
// path ends in .xml.
const std::string kNamespaces =
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A whole slide part of these shapes, followed by `tail` (transition, timing, extensions).
std::string slideXML(const std::string& shapes, const std::string& tail = "") {
    // The group itself takes id 1, which is why the shapes passed in are numbered from 2. The tail
    // must follow p:clrMapOvr, as the schema fixes the order of the children of p:sld.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><p:sld" + kNamespaces +
           "><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
           "<p:grpSpPr/>" +
           shapes + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>" + tail + "</p:sld>";
}

// Shape ids need to be unique within one slide, not across the deck, so both text boxes can use id
// 2.
Bytes twoSlides(Conformance conformance) {
    PPTXBuilder builder(conformance);
    builder.coreProperties("<dc:title>Two slides</dc:title><dc:creator>Quillary tests</dc:creator>");
    builder.addSlide(textShape(2, "First slide"));
    builder.addSlide(textShape(2, "Second slide"));
    return builder.build(true);
}

// A deck becomes macro-enabled here through three separate steps that belong together: the content
// type of the presentation part, the binary part with its own content type, and the relationship
// that leads from one to the other.
Bytes macroDeck() {
    PPTXBuilder builder;
    builder.macroEnabled();
    builder.addSlide(textShape(2, "Macro deck"));
    // Not a real VBA project: bytes that no program runs.
    builder.setPart("ppt/vbaProject.bin", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
                    std::string("application/vnd.ms-office.vbaProject"));
    // The type is a whole URI because short names stand for the officeDocument vocabulary, which
    // has no such relationship. The target is relative to the folder of the presentation part, so
    // vbaProject.bin resolves to ppt/vbaProject.bin, the part set above.
    builder.addRelationship(PPTXBuilder::presentationPath(),
                            "http://schemas.microsoft.com/office/2006/relationships/vbaProject", "vbaProject.bin");
    return builder.build(true);
}

// Puts markup in a foreign namespace at three levels: an element among the shapes, an extension of
// the slide and an extension of the presentation, plus a custom XML part that the slide refers to.
Bytes unknownDeck() {
    PPTXBuilder builder;
    SlideSpec spec;
    // The widget names rId2 before that relationship exists. It works out because the slide's
    // layout takes rId1 and the customXml relationship below is the next one added to the slide;
    // adding an image or another relationship before it would shift the number and leave the
    // widget pointing at the wrong target.
    spec.shapes = textShape(2, "Known text") +
                  "<x:widget xmlns:x=\"urn:quillary:unknown\" level=\"3\"><x:part r:id=\"rId2\"/></x:widget>";
    spec.tail =
        "<p:extLst><p:ext uri=\"{5C5B6A0E-0000-4000-8000-000000000001}\"><x:note xmlns:x=\"urn:quillary:unknown\">"
        "kept</x:note></p:ext></p:extLst>";
    const int slide = builder.addSlide(spec);
    builder.setPart("customXml/item1.xml", "<x:data xmlns:x=\"urn:quillary:unknown\">42</x:data>",
                    std::string("application/xml"));
    // The target climbs two levels, out of the slides folder and out of ppt, because customXml
    // lies at the root of the package.
    builder.addRelationship(builder.slidePath(slide), "customXml", "../../customXml/item1.xml");
    builder.presentationExtras("<p:extLst><p:ext uri=\"{5C5B6A0E-0000-4000-8000-000000000002}\"/></p:extLst>");
    return builder.build(true);
}

Bytes readingModels(Conformance conformance) {
    PPTXBuilder builder(conformance);
    builder.masterShapes(textShape(2, "Master footer"));
    builder.masterTextStyles("<p:titleStyle><a:lvl1pPr><a:defRPr sz=\"4400\"/></a:lvl1pPr></p:titleStyle>");
    // Layout 1 is there from the start, so this further layout gets the next number, and the slide
    // has to name it through the returned value to use it rather than the default.
    LayoutSpec layout;
    layout.name = "Title and Content";
    layout.type = "obj";
    layout.shapes = textShape(2, "Layout title");
    const int contentLayout = builder.addLayout(layout);

    SlideSpec first;
    first.layout = contentLayout;
    // The freeform's path has its own 100 by 100 space, scaled to the shape's extent of 914400 by
    // 914400 EMU: the point (100, 50) lands at (914400, 457200), halfway down the right edge. In
    // the table, the cell with gridSpan 2 is followed by an hMerge cell, so the row still has one
    // a:tc for each of its two grid columns.
    first.shapes =
        textShape(2,
                  "<a:p><a:pPr><a:lnSpc><a:spcPct val=\"150000\"/></a:lnSpc><a:spcBef><a:spcPts val=\"1200\"/>"
                  "</a:spcBef></a:pPr><a:r><a:rPr sz=\"2400\" b=\"1\"/><a:t>Spacing </a:t></a:r>"
                  "<a:fld id=\"{B6F15528-21DE-4FAA-801E-634DDDAF4B2B}\" type=\"slidenum\"><a:t>1</a:t></a:fld></a:p>",
                  "<a:solidFill><a:schemeClr val=\"accent1\"><a:lumMod val=\"75000\"/></a:schemeClr></a:solidFill>"
                  "<a:effectLst><a:outerShdw blurRad=\"40000\" dist=\"23000\" dir=\"5400000\" rotWithShape=\"0\">"
                  "<a:srgbClr val=\"000000\"><a:alpha val=\"35000\"/></a:srgbClr></a:outerShdw></a:effectLst>") +
        "<p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Freeform\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm>"
        "<a:off x=\"914400\" y=\"914400\"/><a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:custGeom><a:avLst/>"
        "<a:gdLst/><a:rect l=\"0\" t=\"0\" r=\"r\" b=\"b\"/><a:pathLst><a:path w=\"100\" h=\"100\"><a:moveTo>"
        "<a:pt x=\"0\" y=\"0\"/></a:moveTo><a:lnTo><a:pt x=\"100\" y=\"50\"/></a:lnTo><a:close/></a:path></a:pathLst>"
        "</a:custGeom></p:spPr></p:sp>" +
        tableFrame(4,
                   "<a:tbl><a:tblGrid><a:gridCol w=\"1828800\"/><a:gridCol w=\"1828800\"/></a:tblGrid>"
                   "<a:tr h=\"370840\"><a:tc gridSpan=\"2\"><a:txBody><a:bodyPr/><a:p><a:r><a:t>Merged</a:t></a:r>"
                   "</a:p></a:txBody></a:tc><a:tc hMerge=\"1\"><a:txBody><a:bodyPr/><a:p/></a:txBody></a:tc></a:tr>"
                   "</a:tbl>");
    // The slide is added first because addChart and addDiagram need its number and return the ids
    // the frames must quote. The part is then written again in full, with the same shapes followed
    // by the two frames. Its relationships are kept apart from its XML, so the link to the chosen
    // layout survives the replacement.
    const int slide = builder.addSlide(first);
    const std::string chart = builder.addChart(slide);
    const DiagramRelationships diagram = builder.addDiagram(slide);
    // The chart and diagram frames join the slide once their relationships exist.
    builder.setPart(builder.slidePath(slide), slideXML(first.shapes + chartFrame(5, chart) + diagramFrame(6, diagram)));
    return builder.build(true);
}

// Describes one clip in two ways: fileElement carries the older audio or video link, and media the
// id of the 2007 relationship. The image is the picture shown in the clip's place.
std::string mediaPicture(int id, const std::string& name, const std::string& fileElement, const std::string& media,
                         const std::string& image) {
    // An empty media id leaves out the whole extension list, as an r:embed with no id would refer
    // to nothing. The web video takes this path because it has no media part in the package.
    const std::string extension =
        media.empty() ? std::string()
                      : "<p:extLst><p:ext uri=\"{DAA4B4D4-6D71-4841-9C94-3DE7FCFB9230}\"><p14:media "
                        "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" r:embed=\"" +
                            media + "\"/></p:ext></p:extLst>";
    return "<p:pic><p:nvPicPr><p:cNvPr id=\"" + std::to_string(id) + "\" name=\"" + name + "\"/><p:cNvPicPr/><p:nvPr>" +
           fileElement + extension + "</p:nvPr></p:nvPicPr><p:blipFill><a:blip r:embed=\"" + image +
           "\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></p:spPr>"
           "</p:pic>";
}

// Starts from an empty slide, collects the relationship ids that the add functions return, and
// then writes the slide's XML around them.
Bytes advancedReading(Conformance conformance) {
    PPTXBuilder builder(conformance);
    const int slide = builder.addSlide();
    const std::string image = builder.addImage(slide);
    const MediaRelationships audio = builder.addMedia(slide, MediaKind::audio);
    const MediaRelationships video = builder.addMedia(slide, MediaKind::video);
    // The last argument marks the target as external, so it is kept as a URL and not resolved to a
    // part of the package.
    const std::string web =
        builder.addRelationship(builder.slidePath(slide), "video", "https://example.com/clip.mp4", true);
    builder.addComment(slide, "Check the gradient", "Aiko");
    // The builder's addComment makes the legacy kind, so the modern comment is set as a raw part
    // and related by hand. In the Strict deck the a namespace in this text is substituted, while
    // the Microsoft p188 one stays as it is.
    builder.setPart("ppt/comments/modernComment_100_1.xml",
                    "<p188:cmLst xmlns:p188=\"http://schemas.microsoft.com/office/powerpoint/2018/8/main\" "
                    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p188:cm "
                    "id=\"{6F4C4B8C-0000-4000-8000-000000000001}\" authorId=\"{6F4C4B8C-0000-4000-8000-000000000002}\" "
                    "created=\"2024-05-01T10:00:00.000\"><p188:txBody><a:bodyPr/><a:p><a:r><a:t>A modern comment</a:t>"
                    "</a:r></a:p></p188:txBody></p188:cm></p188:cmLst>",
                    std::string("application/vnd.ms-powerpoint.comments+xml"));
    builder.addRelationship(builder.slidePath(slide),
                            "http://schemas.microsoft.com/office/2018/10/relationships/comments",
                            "../comments/modernComment_100_1.xml");

    // The crop mixes two notations for percentages: 25000 and 5000 are thousandths of a percent,
    // while 10% is spelled out. Cutting 25% on the left and 5% on the right leaves 70% of the
    // image's width, and 10% at the top leaves 90% of its height. One image relationship serves
    // the picture fill, the cropped picture and all three media pictures.
    const std::string shapes =
        textShape(
            2, "Gradient",
            "<a:gradFill rotWithShape=\"1\"><a:gsLst><a:gs pos=\"0\"><a:srgbClr val=\"FF0000\"/></a:gs>"
            "<a:gs pos=\"100000\"><a:srgbClr val=\"0000FF\"/></a:gs></a:gsLst><a:lin ang=\"5400000\" scaled=\"0\"/>"
            "</a:gradFill>") +
        textShape(3, "Pattern",
                  "<a:pattFill prst=\"dkHorz\"><a:fgClr><a:srgbClr val=\"000000\"/></a:fgClr><a:bgClr>"
                  "<a:srgbClr val=\"FFFFFF\"/></a:bgClr></a:pattFill>") +
        textShape(4, "Picture fill",
                  "<a:blipFill><a:blip r:embed=\"" + image + "\"/><a:stretch><a:fillRect/></a:stretch></a:blipFill>") +
        "<p:pic><p:nvPicPr><p:cNvPr id=\"5\" name=\"Cropped\" descr=\"a cropped picture\"/><p:cNvPicPr/><p:nvPr/>"
        "</p:nvPicPr><p:blipFill><a:blip r:embed=\"" +
        image +
        "\"/><a:srcRect l=\"25000\" t=\"10%\" r=\"5000\"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr>"
        "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\">"
        "<a:avLst/></a:prstGeom></p:spPr></p:pic>" +
        tableFrame(6,
                   "<a:tbl><a:tblGrid><a:gridCol w=\"1828800\"/></a:tblGrid><a:tr h=\"370840\"><a:tc><a:txBody>"
                   "<a:bodyPr/><a:p><a:r><a:t>Bordered</a:t></a:r></a:p></a:txBody><a:tcPr><a:lnL w=\"12700\">"
                   "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:lnL><a:lnB w=\"25400\"><a:solidFill>"
                   "<a:srgbClr val=\"00FF00\"/></a:solidFill></a:lnB><a:solidFill><a:srgbClr val=\"EEEEEE\"/>"
                   "</a:solidFill></a:tcPr></a:tc></a:tr></a:tbl>") +
        mediaPicture(7, "Audio", "<a:audioFile r:link=\"" + audio.legacy + "\"/>", audio.media, image) +
        mediaPicture(8, "Video", "<a:videoFile r:link=\"" + video.legacy + "\"/>", video.media, image) +
        mediaPicture(9, "Web video", "<a:videoFile r:link=\"" + web + "\"/>", "", image);
    // The animation targets the shape with id 2, the gradient box, so that id must change in both
    // places. The inner step has an indefinite delay, meaning it waits for the presenter to
    // advance, and then sets the shape's visibility. The transition's advTm of 3000 is in
    // milliseconds, so the slide moves on after three seconds.
    const std::string tail =
        "<p:transition spd=\"med\" advTm=\"3000\"><p:fade/></p:transition><p:timing><p:tnLst><p:par>"
        "<p:cTn id=\"1\" dur=\"indefinite\" restart=\"never\" nodeType=\"tmRoot\"><p:childTnLst><p:seq "
        "concurrent=\"1\" "
        "nextAc=\"seek\"><p:cTn id=\"2\" dur=\"indefinite\" nodeType=\"mainSeq\"><p:childTnLst><p:par><p:cTn id=\"3\" "
        "fill=\"hold\"><p:stCondLst><p:cond delay=\"indefinite\"/></p:stCondLst><p:childTnLst><p:set><p:cBhvr>"
        "<p:cTn id=\"4\" dur=\"1\" fill=\"hold\"/><p:tgtEl><p:spTgt spid=\"2\"/></p:tgtEl><p:attrNameLst>"
        "<p:attrName>style.visibility</p:attrName></p:attrNameLst></p:cBhvr><p:to><p:strVal val=\"visible\"/></p:to>"
        "</p:set></p:childTnLst></p:cTn></p:par></p:childTnLst></p:cTn><p:prevCondLst><p:cond evt=\"onPrev\" "
        "delay=\"0\"><p:tgtEl><p:sldTgt/></p:tgtEl></p:cond></p:prevCondLst><p:nextCondLst><p:cond evt=\"onNext\" "
        "delay=\"0\"><p:tgtEl><p:sldTgt/></p:tgtEl></p:cond></p:nextCondLst></p:seq></p:childTnLst></p:cTn></p:par>"
        "</p:tnLst></p:timing>";
    builder.setPart(builder.slidePath(slide), slideXML(shapes, tail));
    return builder.build(true);
}

}  // namespace

// Files of the same name in the folder are overwritten. A wrong argument count returns 2 before
// anything is created on disk.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_pptx_fixtures <folder>\n";
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    // Creates missing parent folders too, and does not fail when the folder is already there.
    std::filesystem::create_directories(folder);
    save(folder / "strict.pptx", twoSlides(Conformance::strict));
    save(folder / "macro.pptm", macroDeck());
    save(folder / "unknown.pptx", unknownDeck());
    // A bare image, not a package: the same bytes that addImage embeds by default.
    save(folder / "fixture.png", tinyPNG());
    // This deck and the advanced one are each written twice by the same function, once per
    // vocabulary, so a change to either function alters both files of its pair.
    save(folder / "reading-models.pptx", readingModels(Conformance::transitional));
    save(folder / "reading-models-strict.pptx", readingModels(Conformance::strict));
    save(folder / "advanced-reading.pptx", advancedReading(Conformance::transitional));
    save(folder / "advanced-reading-strict.pptx", advancedReading(Conformance::strict));
    return 0;
}
