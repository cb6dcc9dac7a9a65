/*
 * Checks the text written from a MarkupNode tree, and the parsing of generated fragments. The
 * writer has one fixed form, with sorted declarations and attributes, explicit end tags and CDATA
 * turned into escaped text, so output may differ from its source. Input already in that form must
 * come back unchanged, which several tests check by parsing and writing again. Fragments are
 * parsed inside a wrapper that binds the usual prefixes, and the last tests show what that costs
 * and refuses.
 */
#include <gtest/gtest.h>

#include <string>

#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/xml_serializer.h"

namespace quillary::slides {
namespace {

MarkupNodePtr parsePart(std::string_view xml) { return MarkupNode::parse(asBytes(xml), "part.xml"); }

// Held as std::string so that the tests can join them to literals with +.
const std::string kP(NS::presentationML);
const std::string kA(NS::drawingML);

TEST(XmlSerializerTest, EscapesTheFiveCharactersInOrder) {
    // The ampersand has to be replaced first; otherwise the one in a fresh &lt; would be escaped
    // again. Apostrophes, line feeds and tabs stay as they are in text.
    EXPECT_EQ(xmlEscaped("a&b<c\"d>e\rf'g\nh\ti"), "a&amp;b&lt;c&quot;d&gt;e&#13;f'g\nh\ti");
    // Text that already looks escaped is escaped once more, so callers must pass raw text.
    EXPECT_EQ(xmlEscaped("&lt;"), "&amp;lt;");
    // Attributes also need line feeds and tabs as references, since a parser turns raw ones in an
    // attribute value into spaces.
    EXPECT_EQ(xmlAttributeEscaped("a\nb\tc\r&"), "a&#10;b&#9;c&#13;&amp;");
}

TEST(XmlSerializerTest, WhitespaceInsideTheDocumentElementRoundTrips) {
    const std::string inner = "<p:sld xmlns:p=\"" + kP + "\">\n  <p:cSld>\n    <p:spTree>\t</p:spTree>\n  </p:cSld>\n</p:sld>";
    auto root = parsePart("<?xml version=\"1.0\"?>\n<!-- outside -->\n" + inner + "\n\n");
    // The XML declaration, the comment and the blank lines around the root are not part of the
    // tree and are not written.
    EXPECT_EQ(root->xmlString(), inner);
    EXPECT_EQ(parsePart(root->xmlString())->xmlString(), inner);
}

TEST(XmlSerializerTest, CDataComesOutAsEscapedText) {
    auto root = parsePart("<r><![CDATA[a < b && c]]></r>");
    EXPECT_EQ(root->xmlString(), "<r>a &lt; b &amp;&amp; c</r>");
}

TEST(XmlSerializerTest, ExtractedSubtreeDeclaresWhatIsInScopeAndChildrenRepeatNothing) {
    auto root = parsePart("<p:sld xmlns:p=\"" + kP + "\" xmlns:a=\"" + kA +
                          "\"><p:cSld><p:sp><a:t xml:space=\"preserve\">x</a:t><p:nv xmlns:a=\"urn:other\"><a:b/></p:nv>"
                          "</p:sp></p:cSld></p:sld>");
    auto shape = root->childNamed("cSld")->childNamed("sp");
    // The shape declares a and p, which it inherited from the root. The inner p:nv declares a
    // again because it binds the prefix to another namespace, and xml needs no declaration.
    EXPECT_EQ(shape->xmlString(), "<p:sp xmlns:a=\"" + kA + "\" xmlns:p=\"" + kP +
                                      "\"><a:t xml:space=\"preserve\">x</a:t><p:nv xmlns:a=\"urn:other\"><a:b></a:b></p:nv></p:sp>");
    // The whole document comes back as it was, since it was already written this way.
    EXPECT_EQ(parsePart(root->xmlString())->xmlString(), root->xmlString());
}

TEST(XmlSerializerTest, AttributesAndDeclarationsAreSortedAndNoTagSelfCloses) {
    auto root = parsePart("<z:r xmlns:z=\"urn:z\" xmlns:b=\"urn:b\" xmlns=\"urn:default\" zeta=\"1\" b:beta=\"2\" "
                          "alpha=\"3\"><empty/><z:also/></z:r>");
    // The default namespace comes first among the declarations, then the prefixes in order.
    EXPECT_EQ(root->xmlString(),
              "<z:r xmlns=\"urn:default\" xmlns:b=\"urn:b\" xmlns:z=\"urn:z\" alpha=\"3\" b:beta=\"2\" zeta=\"1\">"
              "<empty></empty><z:also></z:also></z:r>");
    // Sorted by key ("urn:b|beta" before "zeta"); in the tree they stay in document order.
    EXPECT_EQ(root->attributes()[0].key(), "zeta");
}

TEST(XmlSerializerTest, LineFeedsAndTabsInAttributesSurviveARoundTrip) {
    auto root = parsePart("<r v=\"one&#10;two&#9;three&#13;\" w=\"a &quot;b&quot; &lt;c&gt;\">line\nfeed\tand tab</r>");
    EXPECT_EQ(root->attribute("v"), "one\ntwo\tthree\r");
    const std::string written = root->xmlString();
    // The same line feed is a reference in an attribute and a raw character in text, because only
    // attribute values are normalized on reading.
    EXPECT_EQ(written, "<r v=\"one&#10;two&#9;three&#13;\" w=\"a &quot;b&quot; &lt;c&gt;\">line\nfeed\tand tab</r>");
    auto again = parsePart(written);
    EXPECT_EQ(again->attribute("v"), "one\ntwo\tthree\r");
    EXPECT_EQ(again->textContent(), "line\nfeed\tand tab");
    EXPECT_EQ(again->xmlString(), written);
}

TEST(XmlSerializerTest, AppendXmlAddsToExistingText) {
    std::string out = "<?xml version=\"1.0\"?>";
    // Existing content is kept and no XML declaration is added, so the caller writes its own.
    appendXML(out, *parsePart("<r>x</r>"));
    EXPECT_EQ(out, "<?xml version=\"1.0\"?><r>x</r>");
}

// ---- Fragments ----------------------------------------------------------------------------------

TEST(XmlFragmentTest, OneElementWithTheGeneratorPrefixesBound) {
    // The fragment uses a without declaring it, and the whitespace around its element is ignored.
    // The flag chooses between the transitional and the strict namespaces for the same prefixes.
    auto node = MarkupNode::parseFragment("  <a:ln w=\"12700\"><a:noFill/></a:ln>\n", false);
    EXPECT_EQ(node->name(), "ln");
    EXPECT_EQ(node->namespaceURI(), NS::drawingML);
    EXPECT_EQ(node->namespaceForPrefix("p"), NS::presentationML);
    EXPECT_EQ(node->namespaceForPrefix("r"), NS::officeDocumentRelationships);

    auto strict = MarkupNode::parseFragment("<p:sp><a:blip r:embed=\"rId1\"/></p:sp>", true);
    EXPECT_EQ(strict->namespaceURI(), NS::strictPresentationML);
    EXPECT_EQ(strict->childElements()[0]->relationshipAttribute("embed"), "rId1");
    EXPECT_EQ(strict->childElements()[0]->namespaceURI(), NS::strictDrawingML);
}

TEST(XmlFragmentTest, AnythingButExactlyOneElementFails) {
    const SlideError oneRoot = SlideError::invalidModel("生成XMLには一つのルートが必要です");
    // Zero elements and two elements give the same error, whatever text stands beside them.
    for (std::string_view xml : {"", "just text", "<a:x/><a:y/>", "text<a:x/>text<a:y/>"}) {
        SCOPED_TRACE(xml);
        try {
            MarkupNode::parseFragment(xml, false);
            ADD_FAILURE() << "accepted";
        } catch (const SlideError& error) {
            EXPECT_EQ(error, oneRoot);
        }
    }
    try {
        MarkupNode::parseFragment("<a:x>", false);
        ADD_FAILURE() << "accepted";
    } catch (const SlideError& error) {
        // An unclosed tag is a parse error instead, reported under the name "generated" because a
        // fragment belongs to no part.
        EXPECT_EQ(error.kind(), SlideError::Kind::invalidXML);
        EXPECT_EQ(error.payload(), "generated");
    }
}

TEST(XmlFragmentTest, TheWrapperTakesTheFirstLevel) {
    auto nested = [](int levels) {
        std::string xml;
        for (int level = 0; level < levels; ++level) xml += "<a:g>";
        for (int level = 0; level < levels; ++level) xml += "</a:g>";
        return xml;
    };
    // The wrapper is level 1, so 127 nested elements reach level 128 and still fit, while 128
    // would reach 129.
    EXPECT_TRUE(MarkupNode::parseFragment(nested(127), false));
    try {
        MarkupNode::parseFragment(nested(128), false);
        ADD_FAILURE() << "accepted";
    } catch (const SlideError& error) {
        EXPECT_EQ(error, SlideError::limitExceeded("XML深さ/要素数: generated"));
    }
}

}  // namespace
}  // namespace quillary::slides
