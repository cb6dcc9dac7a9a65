/*
 * Feeds small XML strings to InheritanceXML and checks either the read-only tree that comes back
 * or the error that stops the parse. Helper functions build the input, put namespace declarations
 * on its root element and turn thrown errors into values the tests can compare. The tests move
 * from refusals and limits, through attributes, numbers and text, to the shape, colour and fill
 * queries, and end with tree lifetime, alternate content and writing markup back out. The parsing
 * helpers share one part name, which the error checks expect to see again. Each test builds its
 * own trees, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/presentation_layout/inheritance_xml.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::layout {
namespace {

using slides::Color;
using slides::ColorBase;
using slides::ColorTransform;
using slides::ColorValue;
using slides::SlideError;

const std::string kInheritanceDrawingNS = std::string(slides::NS::drawingML);
const std::string kInheritancePresentationNS = std::string(slides::NS::presentationML);
// Starts with a space so that it can be spliced in directly after an element name. It is built
// from the two constants above, which must stay defined before it, because namespace-scope objects
// in one source file are initialised in order of definition.
const std::string kInheritanceDeclarations = " xmlns:a=\"" + kInheritanceDrawingNS + "\" xmlns:p=\"" + kInheritancePresentationNS +
                                  "\" xmlns:r=\"" + std::string(slides::NS::officeDocumentRelationships) + "\"";

// The fixed part name matters: a SlideError raised by the parser carries it as its payload, and
// the declaration test compares against it.
std::shared_ptr<const InheritanceXML> parsedInheritance(std::string_view xml) {
    return InheritanceXML::parse(asBytes(xml), "ppt/slides/slide1.xml");
}

// One element of the DrawingML vocabulary with a, p and r declared on it.
std::shared_ptr<const InheritanceXML> drawingInheritance(const std::string& xml) {
    // Finds the end of the root element's name, starting at 1 to step over the opening bracket. In
    // "<p:sp r:id=..." that is the space at index 5, and in "<a:solidFill/>" it is the slash, so
    // the declarations land inside the start tag in both cases. The input must begin with its root
    // element, with no XML declaration or whitespace before it.
    const std::size_t end = xml.find_first_of(" />", 1);
    return parsedInheritance(xml.substr(0, end) + kInheritanceDeclarations + xml.substr(end));
}

// Returns the SlideError as a value so that a test can check its kind, payload and detail
// separately.
SlideError inheritanceParseError(ByteView data) {
    try {
        InheritanceXML::parse(data, "ppt/slides/slide1.xml");
    } catch (const SlideError& error) {
        return error;
    }
    // ADD_FAILURE records the failure and carries on. The fatal gtest macros contain a plain
    // return, which does not compile in a function that returns a value, so a placeholder error is
    // returned afterwards.
    ADD_FAILURE() << "the parse succeeded";
    return SlideError::unknownFormat();
}

// The root counts as the first level, so a depth of 128 gives 128 elements, each the only child of
// the one before.
std::string nestedInheritanceXML(std::size_t depth) {
    std::string xml;
    for (std::size_t level = 0; level < depth; ++level) xml += "<e>";
    for (std::size_t level = 0; level < depth; ++level) xml += "</e>";
    return xml;
}

// The count includes the root, which is why the loop starts at 1: 1,000,000 elements means one r
// holding 999,999 e children.
std::string flatInheritanceXML(std::size_t elements) {
    std::string xml = "<r>";
    // Each child takes 4 bytes and the root's two tags take 7 together, so this covers the whole
    // text and avoids repeated reallocation while a million elements are appended.
    xml.reserve(elements * 4 + 8);
    for (std::size_t index = 1; index < elements; ++index) xml += "<e/>";
    return xml + "</r>";
}

// Both the kind and the message must match. A parse that succeeds, or a LayoutError for another
// reason, gives false, while exceptions of unrelated types pass through and fail the calling test.
// Depth and element count share one message, so the result does not tell which limit was hit.
bool isInheritanceElementLimit(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const LayoutError& error) {
        return error.kind() == LayoutError::Kind::limitExceeded && error.detail() == "継承XMLの深さ・要素数";
    }
    return false;
}

TEST(InheritanceXMLTest, RefusesDeclarationsInEveryEncodingBeforeParsing) {
    // Inside a comment it is still refused; nothing is parsed.
    SlideError comment = inheritanceParseError(asBytes("<r><!-- <!ENTITY x \"y\"> --></r>"));
    EXPECT_EQ(comment.kind(), SlideError::Kind::invalidXML);
    EXPECT_EQ(comment.payload(), "ppt/slides/slide1.xml");
    EXPECT_EQ(comment.detail(), "DTD / ENTITYは禁止です");

    // A big-endian byte order mark, followed by each ASCII character as a zero byte and its code,
    // so "<" becomes 00 3C. A search for the ASCII bytes of the declaration would miss it here
    // because of the zeros in between.
    Bytes utf16 = {0xFE, 0xFF};
    for (char c : std::string("<!DOCTYPE r><r/>")) {
        utf16.push_back(0);
        utf16.push_back(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(inheritanceParseError(utf16).detail(), "DTD / ENTITYは禁止です");
}

TEST(InheritanceXMLTest, EmptyAndMalformedDataFailWithTheParsersMessage) {
    SlideError empty = inheritanceParseError({});
    EXPECT_EQ(empty.kind(), SlideError::Kind::invalidXML);
    // Looks for expat's wording inside the detail rather than comparing the whole string, so text
    // around it does not matter.
    EXPECT_NE(empty.detail().find("no element found"), std::string::npos) << empty.detail();

    // The first input closes r while e is still open; the second has a second root element after
    // the first has ended.
    EXPECT_EQ(inheritanceParseError(asBytes("<r><e></r>")).kind(), SlideError::Kind::invalidXML);
    EXPECT_EQ(inheritanceParseError(asBytes("<r/><s/>")).kind(), SlideError::Kind::invalidXML);
}

TEST(InheritanceXMLTest, AcceptsDepth128AndOneMillionElementsButNotOneMore) {
    EXPECT_NO_THROW(parsedInheritance(nestedInheritanceXML(128)));
    // The nested input has far too few elements to reach the count limit, and the flat one below
    // is only two levels deep, so each boundary is tested without the other interfering.
    EXPECT_TRUE(isInheritanceElementLimit([] { parsedInheritance(nestedInheritanceXML(129)); }));

    auto million = parsedInheritance(flatInheritanceXML(1'000'000));
    EXPECT_EQ(million->children().size(), 999'999u);
    EXPECT_TRUE(isInheritanceElementLimit([] { parsedInheritance(flatInheritanceXML(1'000'001)); }));
}

TEST(InheritanceXMLTest, ACancelledTaskStopsTheParse) {
    CancellationSource source;
    // Cancelled before the parse begins, and the scope must still be alive while it runs. The
    // document itself is well formed, so the exception can only come from the cancellation.
    source.cancel();
    CancellationScope scope(source.token());
    EXPECT_THROW(parsedInheritance("<r/>"), Cancelled);
}

TEST(InheritanceXMLTest, AttributeKeysFollowThePrefixesInScope) {
    auto root = parsedInheritance(
        "<sp xmlns:r=\"" + std::string(slides::NS::strictOfficeDocumentRelationships) +
        "\" r:id=\"rId7\" xml:lang=\"ja-JP\" plain=\"1\">"
        "<inner xmlns:r=\"urn:shadow\" r:id=\"inner\"/><after r:id=\"after\"/></sp>");
    // A prefixed attribute is stored under its namespace URI, a bar and its local name, so lookups
    // do not depend on the prefix the document chose.
    const std::string strictKey = std::string(slides::NS::strictOfficeDocumentRelationships) + "|id";
    EXPECT_EQ(root->attribute(strictKey), "rId7");
    // Transitional is tried first, then Strict.
    EXPECT_EQ(root->relationshipAttribute("id"), "rId7");
    // expat binds xml: itself, so it never enters our prefix table and keeps its written name.
    EXPECT_EQ(root->attribute("xml:lang"), "ja-JP");
    EXPECT_EQ(root->attribute("plain"), "1");
    // The inner element rebinds r for itself only. Its sibling after must see the root's binding
    // again, which fails if the parser does not restore the outer prefix when an element closes.
    EXPECT_EQ(root->children()[0]->attribute("urn:shadow|id"), "inner");
    EXPECT_EQ(root->children()[1]->attribute(strictKey), "after");

    // A prefix nobody declared is malformed XML under namespace processing.
    EXPECT_EQ(inheritanceParseError(asBytes("<sp q:id=\"1\"/>")).kind(), SlideError::Kind::invalidXML);

    // Two prefixes on one URI would give one key; expat refuses such a start tag as malformed.
    EXPECT_EQ(inheritanceParseError(asBytes("<e xmlns:x=\"urn:u\" xmlns:y=\"urn:u\" x:v=\"1\" y:v=\"2\"/>")).kind(),
              SlideError::Kind::invalidXML);

    auto transitional = drawingInheritance("<p:sp r:id=\"rId1\"/>");
    EXPECT_EQ(transitional->relationshipAttribute("id"), "rId1");
    EXPECT_EQ(transitional->relationshipAttribute("embed"), std::nullopt);
}

// The whole value must be a number: a leading space, a trailing unit or an empty string gives
// nullopt, while a plus sign and an exponent are accepted. The standard routines differ here,
// since strtod skips leading spaces and from_chars rejects a plus sign, so swapping one for the
// other could change these results.
TEST(InheritanceXMLTest, NumbersAndTruthValuesAreReadExactly) {
    auto root = parsedInheritance(
        "<e a=\" 12\" b=\"12\" c=\"12pt\" d=\"-1.5e3\" e=\"+7\" f=\"\" t1=\"TRUE\" t2=\"yes\" t3=\"1\" t4=\"true\" "
        "t5=\"on\" f1=\"0\" f2=\"false\" f3=\"off\" f4=\"False\"/>");
    EXPECT_EQ(root->numberAttribute("a"), std::nullopt);
    EXPECT_EQ(root->numberAttribute("b"), 12.0);
    EXPECT_EQ(root->numberAttribute("c"), std::nullopt);
    EXPECT_EQ(root->numberAttribute("d"), -1500.0);
    EXPECT_EQ(root->numberAttribute("e"), 7.0);
    EXPECT_EQ(root->numberAttribute("f"), std::nullopt);
    EXPECT_EQ(root->numberAttribute("missing"), std::nullopt);
    // Truth values are case-sensitive, and an unknown word reads the same as a missing attribute.
    // An empty optional does not equal false, so the checks below do tell "off" from "not given".
    for (const char* key : {"t1", "t2", "f4", "missing"}) EXPECT_EQ(root->boolAttribute(key), std::nullopt) << key;
    for (const char* key : {"t3", "t4", "t5"}) EXPECT_EQ(root->boolAttribute(key), true) << key;
    for (const char* key : {"f1", "f2", "f3"}) EXPECT_EQ(root->boolAttribute(key), false) << key;
}

TEST(InheritanceXMLTest, TextIsTheElementsOwnCharacterDataAndCDATA) {
    auto root = parsedInheritance("<r>a<b>inner</b> c<![CDATA[<d>]]>&amp;</r>");
    // Joins the pieces on either side of the child: "a", then " c", then the CDATA content "<d>",
    // then the decoded ampersand. The child's "inner" is left out and belongs to the child alone.
    EXPECT_EQ(root->text(), "a c<d>&");
    EXPECT_EQ(root->children()[0]->text(), "inner");
}

TEST(InheritanceXMLTest, ShapeQueriesUseTheFirstNonVisualChildAndTheShapeTree) {
    auto shape = drawingInheritance(
        "<p:sp><p:nvSpPr><p:cNvSpPr/><p:nvPr><p:ph type=\"title\"/></p:nvPr></p:nvSpPr>"
        "<p:nvPicPr><p:cNvPr id=\"9\" name=\"late\"/></p:nvPicPr><p:spPr/><p:xfrm/></p:sp>");
    // The first non-visual child, nvSpPr, has no cNvPr, so there is no ID. The search does not go
    // on to the later nvPicPr, whose ID is 9.
    EXPECT_EQ(shape->shapeID(), std::nullopt);
    ASSERT_NE(shape->placeholderElement(), nullptr);
    EXPECT_EQ(shape->placeholderElement()->attribute("type"), "title");
    // spPr without xfrm: the element's own xfrm.
    ASSERT_NE(shape->transformElement(), nullptr);
    // Compares pointers: the result is the very node in the tree, the fourth child, not a copy.
    EXPECT_EQ(shape->transformElement(), shape->children()[3]);

    auto picture = drawingInheritance(
        "<p:pic><a:nvPicPr/><p:nvPicPr><p:cNvPr id=\"4\"/></p:nvPicPr><p:grpSpPr><a:xfrm rot=\"1\"/></p:grpSpPr></p:pic>");
    EXPECT_EQ(picture->shapeID(), "4");  // a DrawingML "nv" child does not count
    EXPECT_EQ(picture->placeholderElement(), nullptr);
    // The transform is found through grpSpPr even though the element is a pic, so the lookup is
    // not tied to the kind of shape.
    EXPECT_EQ(picture->transformElement()->attribute("rot"), "1");

    auto slide = drawingInheritance(
        "<p:sld><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/><p:sp/><a:grpSpPr/><p:extLst/><p:pic/></p:spTree>"
        "</p:cSld></p:sld>");
    std::vector<std::string> names;
    for (const InheritanceXML* element : slide->shapeTreeElements()) names.emplace_back(element->name());
    // Document order is kept. The group's own property elements are left out, as is the DrawingML
    // grpSpPr, but extLst stays although it is not a shape, so callers must expect such entries.
    EXPECT_EQ(names, (std::vector<std::string>{"sp", "extLst", "pic"}));
    EXPECT_TRUE(drawingInheritance("<p:sld><p:cSld/></p:sld>")->shapeTreeElements().empty());

    // child() and childrenNamed() look in the drawing namespaces only.
    auto mixed = parsedInheritance("<r xmlns:a=\"" + kInheritanceDrawingNS + "\"><x/><a:x n=\"1\"/><a:x n=\"2\"/></r>");
    EXPECT_EQ(mixed->child("x")->attribute("n"), "1");
    EXPECT_EQ(mixed->childrenNamed("x").size(), 2u);
}

TEST(InheritanceXMLTest, ColourElementsBecomeModelColours) {
    struct Case {
        std::string xml;
        std::optional<Color> expected;
    };
    const std::string a = kInheritanceDrawingNS;
    // Without transforms, srgbClr and schemeClr give the short rgb and theme forms; a transform
    // child switches to a full ColorValue that keeps the transform's raw text and namespace.
    // Numbers are scaled: "50000" and "50%" both become 0.5, and a hue of 5400000 divided by 60000
    // is 90 degrees. One unreadable or infinite component discards the whole colour. A missing val
    // also gives nullopt for srgbClr and schemeClr, whereas sysClr still yields a colour with an
    // empty name.
    std::vector<Case> cases = {
        {"<a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>", Color::rgb("FFFFFF")},
        {"<a:solidFill><a:srgbClr val=\"FFFFFF\"><a:alpha val=\"50000\"/></a:srgbClr></a:solidFill>",
         Color::value(ColorValue{ColorBase::sRGB("FFFFFF"), {ColorTransform{"alpha", "50000", a}}})},
        {"<a:solidFill><a:schemeClr val=\"accent1\"><a:lumMod val=\"75000\"/><a:lumOff val=\"25000\"/>"
         "</a:schemeClr></a:solidFill>",
         Color::value(ColorValue{ColorBase::scheme("accent1"),
                                 {ColorTransform{"lumMod", "75000", a}, ColorTransform{"lumOff", "25000", a}}})},
        {"<a:solidFill><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:solidFill>",
         Color::value(ColorValue{ColorBase::system("windowText", "000000"), {}})},
        {"<a:solidFill><a:sysClr/></a:solidFill>", Color::value(ColorValue{ColorBase::system("", std::nullopt), {}})},
        {"<a:solidFill><a:scrgbClr r=\"100%\" g=\"0\" b=\"50000\"/></a:solidFill>",
         Color::value(ColorValue{ColorBase::scRGB(1, 0, 0.5), {}})},
        {"<a:solidFill><a:scrgbClr r=\"x\" g=\"0\" b=\"0\"/></a:solidFill>", std::nullopt},
        {"<a:solidFill><a:scrgbClr r=\"inf\" g=\"0\" b=\"0\"/></a:solidFill>", std::nullopt},
        {"<a:solidFill><a:hslClr hue=\"5400000\" sat=\"100%\" lum=\"50%\"/></a:solidFill>",
         Color::value(ColorValue{ColorBase::hsl(90, 1, 0.5), {}})},
        {"<a:solidFill><a:prstClr val=\"red\"/></a:solidFill>", Color::value(ColorValue{ColorBase::preset("red"), {}})},
        // A PresentationML srgbClr is passed over; the DrawingML schemeClr after it is read.
        {"<a:solidFill><p:srgbClr val=\"000000\"/><a:schemeClr val=\"tx1\"/></a:solidFill>", Color::theme("tx1")},
        // Only the first colour child is read.
        {"<a:solidFill><a:schemeClr/><a:srgbClr val=\"000000\"/></a:solidFill>", std::nullopt},
        {"<a:solidFill><a:srgbClr/></a:solidFill>", std::nullopt},
        {"<a:solidFill/>", std::nullopt},
    };
    for (const Case& test : cases) {
        auto root = drawingInheritance(test.xml);
        EXPECT_EQ(InheritanceXML::color(root.get()), test.expected) << test.xml;
    }
    EXPECT_EQ(InheritanceXML::color(nullptr), std::nullopt);

    // A line element is not a fill, nor is a solidFill in the PresentationML namespace, but
    // grpFill counts. The temporary shared_ptr lives until the full expression ends, so the raw
    // pointer from get() stays valid during the call.
    EXPECT_FALSE(InheritanceXML::hasFill(drawingInheritance("<p:spPr><a:xfrm/><a:ln/></p:spPr>").get()));
    EXPECT_TRUE(InheritanceXML::hasFill(drawingInheritance("<p:spPr><a:grpFill/></p:spPr>").get()));
    EXPECT_FALSE(InheritanceXML::hasFill(drawingInheritance("<p:spPr><p:solidFill/></p:spPr>").get()));
    EXPECT_FALSE(InheritanceXML::hasFill(nullptr));
}

TEST(InheritanceXMLTest, TreesOutliveTheirParseAndShareNothingMutable) {
    std::shared_ptr<const InheritanceXML> child;
    {
        auto root = drawingInheritance("<a:r><a:c v=\"kept\">text</a:c></a:r>");
        // The aliasing constructor points at the child but shares ownership of the root, so the
        // whole tree stays alive after root goes out of scope. A plain pointer to the child would
        // dangle here.
        child = std::shared_ptr<const InheritanceXML>(root, root->children()[0]);
    }
    // The XML string was a temporary inside the helper and is gone by now, so these values must be
    // held by the tree and not refer back to the input.
    EXPECT_EQ(child->attribute("v"), "kept");
    EXPECT_EQ(child->text(), "text");
    EXPECT_EQ(child->namespaceURI(), kInheritanceDrawingNS);
}

// Alternate content among shapes and in pictures is read as the PPTX reader reads it: the
// branch taken stands in its place, the others are gone; anywhere else it stays as written.
TEST(InheritanceXMLTest, AlternateContentInShapeTreesAndPicturesIsTheBranchTaken) {
    const std::string mc = " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"";
    const std::string p14 = " xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\"";
    auto shape = [](const std::string& id) {
        return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + id + "\" name=\"\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr></p:sp>";
    };
    // Shape 3 requires p14, which is not taken as understood, so its fallback, shape 4, is used;
    // shape 5 requires only p, so it wins over 6. Inside the picture the same rule picks the
    // fallback's rId2. The last wrapper sits directly under sld and has no fallback at all.
    auto tree = drawingInheritance(
        "<p:sld" + mc + p14 + "><p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>" + shape("2") +
        "<mc:AlternateContent><mc:Choice Requires=\"p14\">" + shape("3") + "</mc:Choice><mc:Fallback>" + shape("4") +
        "text</mc:Fallback></mc:AlternateContent><mc:AlternateContent><mc:Choice Requires=\"p\">" + shape("5") +
        "</mc:Choice><mc:Fallback>" + shape("6") +
        "</mc:Fallback></mc:AlternateContent>"
        "<p:pic><p:nvPicPr><p:cNvPr id=\"7\" name=\"\"/></p:nvPicPr><mc:AlternateContent><mc:Choice "
        "Requires=\"p14\"><p:blipFill><a:blip r:embed=\"rId1\"/></p:blipFill></mc:Choice><mc:Fallback><p:blipFill>"
        "<a:blip r:embed=\"rId2\"/></p:blipFill></mc:Fallback></mc:AlternateContent></p:pic></p:spTree></p:cSld>"
        "<mc:AlternateContent><mc:Choice Requires=\"p14\"><p:transition/></mc:Choice></mc:AlternateContent></p:sld>");
    std::vector<std::optional<std::string_view>> ids;
    for (const InheritanceXML* element : tree->shapeTreeElements()) ids.push_back(element->shapeID());
    EXPECT_EQ(ids, (std::vector<std::optional<std::string_view>>{"2", "4", "5", "7"}));
    const InheritanceXML* picture = tree->shapeTreeElements().back();
    ASSERT_TRUE(picture->child("blipFill"));
    EXPECT_EQ(picture->child("blipFill")->child("blip")->relationshipAttribute("embed"), "rId2");
    // Outside shape trees and pictures the wrapper stays.
    ASSERT_EQ(tree->children().size(), 2u);
    EXPECT_EQ(tree->children()[1]->name(), "AlternateContent");
}

// Written out, an element parses alone into the same tree: names, namespaces (a child outside any
// namespace too), attribute keys and values, and its own text.
TEST(InheritanceXMLTest, MarkupParsesBackIntoTheSameTree) {
    // Covers what is easily lost in writing: an ampersand and quotes inside attribute values, the
    // xml prefix, a child outside any namespace, and a tab. The tab has to go out as a character
    // reference, because an XML parser turns a literal tab in an attribute value into a space.
    auto tree =
        parsedInheritance("<a:blipFill" + kInheritanceDeclarations +
                          " dpi=\"96\"><a:blip r:embed=\"rId&amp;2\" xml:lang=\"ja\"><a:alphaModFix amt=\"50%\"/>"
                          "</a:blip><plain xmlns=\"\" note=\"a&lt;b &quot;c&quot;&#9;\">x &amp; y</plain><a:tile/>"
                          "</a:blipFill>");
    const std::string text = tree->markup();
    auto again = parsedInheritance(text);
    // Held in a std::function captured by reference so that the lambda can call itself. Attributes
    // and children are compared by position, so their order must survive too. The size assertions
    // guard the indexing and return only from the current call, so a mismatch abandons that
    // element while its siblings are still compared.
    std::function<void(const InheritanceXML&, const InheritanceXML&)> same = [&](const InheritanceXML& a,
                                                                                 const InheritanceXML& b) {
        EXPECT_EQ(a.name(), b.name());
        EXPECT_EQ(a.namespaceURI(), b.namespaceURI());
        EXPECT_EQ(a.text(), b.text());
        ASSERT_EQ(a.attributes().size(), b.attributes().size()) << a.name();
        for (std::size_t i = 0; i < a.attributes().size(); ++i) {
            EXPECT_EQ(a.attributes()[i].key, b.attributes()[i].key);
            EXPECT_EQ(a.attributes()[i].value, b.attributes()[i].value);
        }
        ASSERT_EQ(a.children().size(), b.children().size()) << a.name();
        for (std::size_t i = 0; i < a.children().size(); ++i) same(*a.children()[i], *b.children()[i]);
    };
    same(*tree, *again);
    // Comparing the trees only shows that the two parses agree. These fixed values also catch a
    // mistake that both parses would make alike.
    EXPECT_EQ(again->child("blip")->relationshipAttribute("embed"), "rId&2");
    EXPECT_EQ(again->children()[1]->namespaceURI(), "");
    EXPECT_EQ(again->children()[1]->attribute("note"), "a<b \"c\"\t");
    EXPECT_EQ(again->children()[1]->text(), "x & y");
}

}  // namespace
}  // namespace quillary::layout
