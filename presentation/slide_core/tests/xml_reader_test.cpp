/*
 * Checks the parser that turns a part's bytes into a tree of MarkupNode objects: what the tree
 * holds, which documents are refused and with what error, and how it copes with very deep or very
 * large input. Accepted documents go through readMarkup and refused ones through parseError, both
 * under one part name that the expected errors repeat. Small builders supply UTF-16 bytes and
 * tight limits. The last test covers what happens to nodes after the rest of their tree has been
 * released.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/xml_reader.h"

namespace quillary::slides {
namespace {

MarkupNodePtr readMarkup(std::string_view xml, PackageLimits limits = PackageLimits::standard()) {
    return MarkupNode::parse(asBytes(xml), "ppt/slides/slide1.xml", limits);
}

// Returns the error so that tests can compare it whole or by its parts. Only SlideError is caught;
// a cancellation or any other exception passes through to the test.
SlideError parseError(ByteView data, PackageLimits limits = PackageLimits::standard()) {
    try {
        MarkupNode::parse(data, "ppt/slides/slide1.xml", limits);
    } catch (const SlideError& error) {
        return error;
    }
    ADD_FAILURE() << "the parse succeeded";
    return SlideError::unknownFormat();
}

// String input comes here, while ready-made byte arrays, such as UTF-16 documents, take the
// overload above.
SlideError parseError(std::string_view xml, PackageLimits limits = PackageLimits::standard()) {
    return parseError(asBytes(xml), limits);
}

// Widens each character with one zero byte, which is right for ASCII only. '<' becomes 3C 00 in
// little-endian order and 00 3C in big-endian order, and the optional mark is FF FE or FE FF to
// match.
Bytes utf16(std::string_view ascii, bool bigEndian, bool byteOrderMark) {
    Bytes bytes;
    if (byteOrderMark) {
        bytes.push_back(bigEndian ? 0xFE : 0xFF);
        bytes.push_back(bigEndian ? 0xFF : 0xFE);
    }
    for (char c : ascii) {
        if (bigEndian) bytes.push_back(0);
        bytes.push_back(static_cast<std::uint8_t>(c));
        if (!bigEndian) bytes.push_back(0);
    }
    return bytes;
}

// Sets depth and element count only; the other limits keep their defaults.
PackageLimits limitsWith(std::int64_t depth, std::int64_t nodes) {
    PackageLimits limits;
    limits.maxXMLDepth = depth;
    limits.maxXMLNodes = nodes;
    return limits;
}

TEST(XmlReaderTest, BuildsTheTreeWithNamesNamespacesAndContentInOrder) {
    auto root = readMarkup(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld name=\"One\">"
        "<a:t>Hello &amp; <![CDATA[<world>]]></a:t><plain/></p:cSld></p:sld>");
    EXPECT_EQ(root->name(), "sld");
    EXPECT_EQ(root->namespaceURI(), NS::presentationML);
    EXPECT_EQ(root->qualifiedName(), "p:sld");
    auto slideData = root->childNamed("cSld");
    ASSERT_TRUE(slideData);
    EXPECT_EQ(slideData->attribute("name"), "One");
    auto children = slideData->childElements();
    ASSERT_EQ(children.size(), 2u);
    // The entity and the CDATA section are joined with the plain text around them into one string.
    EXPECT_EQ(children[0]->textContent(), "Hello & <world>");
    EXPECT_EQ(children[1]->name(), "plain");
    EXPECT_EQ(children[1]->namespaceURI(), "");
    EXPECT_EQ(children[1]->qualifiedName(), "plain");
    // Every binding in scope, the inherited ones and "xml" included.
    auto bindings = children[1]->namespaces();
    // Bindings come sorted by prefix, so a precedes p although p was declared first.
    ASSERT_EQ(bindings.size(), 3u);
    EXPECT_EQ(bindings[0].prefix.view(), "a");
    EXPECT_EQ(bindings[1].prefix.view(), "p");
    EXPECT_EQ(bindings[2].prefix.view(), "xml");
    EXPECT_EQ(bindings[2].uri.view(), NS::xml);
}

TEST(XmlReaderTest, DepthLimitOfOneAllowsOnlyTheDocumentElement) {
    // The document element is level 1 and text adds no level, so this fits a limit of 1. The child
    // in the next case would be level 2.
    EXPECT_EQ(readMarkup("<root a=\"1\">text</root>", limitsWith(1, 10))->textContent(), "text");
    SlideError error = parseError("<root><child/></root>", limitsWith(1, 10));
    EXPECT_EQ(error, SlideError::limitExceeded("XML深さ/要素数: ppt/slides/slide1.xml"));
}

TEST(XmlReaderTest, NodeLimitCountsEveryElement) {
    // The elements are r, a and b, so a limit of 3 passes and 2 fails. The depth limit of 128 is
    // far away, which leaves the count as the only possible cause; the message is the same for
    // both limits.
    const std::string three = "<r><a/><b>text does not count</b></r>";
    EXPECT_TRUE(readMarkup(three, limitsWith(128, 3)));
    EXPECT_EQ(parseError(three, limitsWith(128, 2)), SlideError::limitExceeded("XML深さ/要素数: ppt/slides/slide1.xml"));
}

TEST(XmlReaderTest, LimitsBelowOneAreRefused) {
    // This message names no part: the limits themselves are at fault, not the document.
    EXPECT_EQ(parseError("<r/>", limitsWith(0, 10)), SlideError::limitExceeded("XML limits"));
    EXPECT_EQ(parseError("<r/>", limitsWith(10, 0)), SlideError::limitExceeded("XML limits"));
}

TEST(XmlReaderTest, RefusesDocumentTypesAndEntityDeclarationsInAnyEncoding) {
    const SlideError forbidden = SlideError::invalidXML("ppt/slides/slide1.xml", "DTD / ENTITYは禁止です");
    EXPECT_EQ(parseError("<!DOCTYPE r><r/>"), forbidden);
    // A mention inside a comment or a CDATA section is refused too. The check looks for the
    // character sequence in the bytes and does not ask whether it is really a declaration.
    EXPECT_EQ(parseError("<r><!-- <!DOCTYPE is only mentioned here --></r>"), forbidden);
    EXPECT_EQ(parseError("<r><![CDATA[<!ENTITY]]></r>"), forbidden);
    EXPECT_EQ(parseError("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"), forbidden);
    EXPECT_EQ(parseError(utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r><r/>", false, true)), forbidden);
    EXPECT_EQ(parseError(utf16("<!DOCTYPE r><r/>", true, true)), forbidden);
    // UTF-32 of either byte order, at an odd offset too.
    Bytes utf32 = {'x'};
    // Each character is three zero bytes followed by itself. With the leading x, '<' lands at
    // offset 4 and the array is 1 + 8 * 4 = 33 bytes long, so a scan stepping through aligned
    // four-byte units would miss the match.
    for (char c : std::string_view("<!ENTITY")) utf32.insert(utf32.end(), {0, 0, 0, static_cast<std::uint8_t>(c)});
    EXPECT_TRUE(containsForbiddenDeclaration(utf32));
    // The search is case-sensitive, as the XML keywords are.
    EXPECT_FALSE(containsForbiddenDeclaration(asBytes("<!-- <!doctype is lower case --><r/>")));
    // Plain UTF-16 without any declaration parses.
    EXPECT_EQ(MarkupNode::parse(utf16("<r>x</r>", false, true), "p", PackageLimits::standard())->textContent(), "x");
}

TEST(XmlReaderTest, RefusesProcessingInstructionsButNotTheXmlDeclaration) {
    // The XML declaration looks like a processing instruction but is not one, so it must not
    // trigger the refusal. Real ones are refused both before the root and inside it.
    EXPECT_TRUE(readMarkup("<?xml version=\"1.0\"?><r/>"));
    EXPECT_EQ(parseError("<?xml version=\"1.0\"?><?style x?><r/>"),
              SlideError::invalidXML("ppt/slides/slide1.xml", "processing instructionは未対応です"));
    EXPECT_EQ(parseError("<r><?pi inside?></r>"),
              SlideError::invalidXML("ppt/slides/slide1.xml", "processing instructionは未対応です"));
}

TEST(XmlReaderTest, NotWellFormedDocumentsFailWithInvalidXML) {
    struct Case {
        const char* label;
        std::string xml;
    };
    // Most of these break a rule of XML itself, others its namespace rules or the encoding. For
    // instance, &nbsp; is not one of the five predefined entities, character 0 is not allowed even
    // as a reference, and byte C3 opens a two-byte sequence that 28 cannot continue.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"whitespace only", "  \n "},
        {"unclosed tag", "<r><a></r>"},
        {"unclosed document", "<r><a/>"},
        {"truncated tag", "<r><a x=\"1"},
        {"truncated after declaration", "<?xml version=\"1.0\"?>"},
        {"mismatched end", "<r></s>"},
        {"undefined entity", "<r>&nbsp;</r>"},
        {"bad character reference", "<r>&#0;</r>"},
        {"bare ampersand", "<r>a & b</r>"},
        {"two roots", "<r/><s/>"},
        {"duplicate attribute", "<r a=\"1\" a=\"2\"/>"},
        {"undeclared element prefix", "<x:r/>"},
        {"undeclared attribute prefix", "<r x:a=\"1\"/>"},
        {"invalid UTF-8", std::string("<r>\xC3\x28</r>")},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-unheard-of\"?><r/>"},
        {"declared UTF-16 in UTF-8 bytes", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>"},
        {"text before the root", "text<r/>"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        SlideError error = parseError(testCase.xml);
        EXPECT_EQ(error.kind(), SlideError::Kind::invalidXML);
        EXPECT_EQ(error.payload(), "ppt/slides/slide1.xml");
        // Only the presence of a detail is required, because its wording differs from case to
        // case.
        EXPECT_FALSE(error.detail().empty());
    }
    // A UTF-32 document (no encoding the parser knows) and a UTF-16 one cut in half.
    Bytes utf32 = {0xFF, 0xFE, 0, 0, '<', 0, 0, 0, 'r', 0, 0, 0, '/', 0, 0, 0, '>', 0, 0, 0};
    // The first two bytes also form a little-endian UTF-16 mark, but read that way the next unit
    // is character 0, which XML forbids.
    EXPECT_EQ(parseError(utf32).kind(), SlideError::Kind::invalidXML);
    Bytes half = utf16("<r><a/></r>", false, true);
    // The 11 characters and the mark take 24 bytes, and 24 / 2 + 1 keeps 13. That leaves five
    // whole characters and the first byte of a sixth, so the cut falls inside a character.
    half.resize(half.size() / 2 + 1);
    EXPECT_EQ(parseError(half).kind(), SlideError::Kind::invalidXML);
}

TEST(XmlReaderTest, XmlNamespaceAttributesAreKeyedByTheirUri) {
    auto root = readMarkup("<r xml:space=\"preserve\" plain=\"1\"/>");
    // A namespaced attribute is looked up as "uri|local name" and one without a namespace by its
    // bare name. The spelling with its prefix is not a key; attributeName gives it back.
    EXPECT_EQ(root->attribute("http://www.w3.org/XML/1998/namespace|space"), "preserve");
    EXPECT_EQ(root->attributeName("http://www.w3.org/XML/1998/namespace|space"), "xml:space");
    EXPECT_EQ(root->attribute("plain"), "1");
    EXPECT_FALSE(root->attribute("xml:space"));
}

TEST(XmlReaderTest, RelationshipAttributesAreFoundWhateverThePrefixTransitionalFirst) {
    auto root = readMarkup(
        "<p:r xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
        "<p:a xmlns:rel=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" rel:id=\"rId1\"/>"
        "<p:b xmlns:t=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:s=\"http://purl.oclc.org/ooxml/officeDocument/relationships\" s:id=\"strict\" t:id=\"transitional\"/>"
        "<p:c xmlns:s=\"http://purl.oclc.org/ooxml/officeDocument/relationships\" s:embed=\"rId9\"/></p:r>");
    auto children = root->childElements();
    EXPECT_EQ(children[0]->relationshipAttribute("id"), "rId1");
    // The strict attribute is written first, yet the transitional one wins, so the choice does not
    // depend on document order.
    EXPECT_EQ(children[1]->relationshipAttribute("id"), "transitional");
    // With no transitional attribute present, the strict namespace is used as a fallback.
    EXPECT_EQ(children[2]->relationshipAttribute("embed"), "rId9");
    EXPECT_FALSE(children[2]->relationshipAttribute("id"));
    // Attributes stay in document order.
    EXPECT_EQ(children[1]->attributes()[0].value(), "strict");
}

TEST(XmlReaderTest, KeepsEveryTextRunWithoutMergingOrTrimming) {
    auto root = readMarkup("<r>\n  <a/>\n  <b>x&amp;y</b>\n</r>");
    // Two runs of a newline and two spaces, then the text inside b, then the last newline.
    EXPECT_EQ(root->textContent(), "\n  \n  x&y\n");
    std::size_t texts = 0;
    for (const auto& entry : root->content()) texts += entry.isText();
    // The root itself has three stretches of text; the one inside b belongs to b. The test asks
    // for at least three because a parser may hand over one stretch in several pieces.
    EXPECT_GE(texts, 3u);
    // Comments do not reach the tree.
    EXPECT_EQ(readMarkup("<r>a<!-- c -->b</r>")->textContent(), "ab");
}

TEST(XmlReaderTest, CancelledTaskStopsTheParse) {
    CancellationSource source;
    source.cancel();
    // The parse is given no token, so it has to find this one through the scope, which must stay
    // alive during the call. The source is cancelled beforehand, so even a one-element document
    // throws.
    CancellationScope scope(source.token());
    EXPECT_THROW(readMarkup("<r/>"), Cancelled);
}

TEST(XmlReaderTest, VeryDeepDocumentsAreHandledWithoutRecursion) {
    // A caller may allow any depth; building, walking, writing and freeing must not use the call stack.
    const int depth = 200'000;
    std::string xml;
    for (int level = 0; level < depth; ++level) xml += "<e>";
    xml += "deep";
    for (int level = 0; level < depth; ++level) xml += "</e>";
    // Both limits equal the real depth and count, so this also checks that a limit is inclusive.
    // One level less is refused at the end of the test.
    auto root = readMarkup(xml, limitsWith(depth, depth));
    EXPECT_EQ(root->textContent(), "deep");
    // The root is not its own descendant, which leaves 199,999 matches.
    EXPECT_EQ(root->descendantsNamed("e", std::string_view()).size(), static_cast<std::size_t>(depth - 1));
    EXPECT_EQ(root->xmlString(), xml);
    EXPECT_EQ(parseError(xml, limitsWith(depth - 1, depth)).kind(), SlideError::Kind::limitExceeded);
}

TEST(XmlReaderTest, PartsDeclaringPrefixesOnManyElementsStayCheap) {
    // Each element's bindings are a link over its parent's, not a copy of them all.
    std::string xml = "<r";
    // The root declares 2,000 prefixes and each of 20,000 children adds one. Copying the bindings
    // for every child would make about 40 million of them. No time is asserted, so a return to
    // copying would show only as a slow or memory-hungry run.
    for (int index = 0; index < 2'000; ++index) xml += " xmlns:p" + std::to_string(index) + "=\"urn:" + std::to_string(index) + "\"";
    xml += ">";
    for (int index = 0; index < 20'000; ++index) xml += "<q:e xmlns:q=\"urn:e" + std::to_string(index) + "\"/>";
    xml += "</r>";
    auto root = readMarkup(xml, limitsWith(128, 100'000));
    auto children = root->childElements();
    ASSERT_EQ(children.size(), 20'000u);
    EXPECT_EQ(children.back()->namespaceURI(), "urn:e19999");
    // p7 is declared on the root alone, so the lookup has to pass from the child's own binding to
    // its parent's.
    EXPECT_EQ(children.back()->namespaceForPrefix("p7"), "urn:7");
    EXPECT_EQ(children.back()->xmlString(), children.back()->xmlString());
    // A child written as part of the whole document declares only its own q and none of the root's
    // prefixes.
    EXPECT_NE(root->xmlString().find("<q:e xmlns:q=\"urn:e5\"></q:e>"), std::string::npos);
}

// Parsed nodes share their parse's memory: a subtree handed on must stay whole after everything
// else of its tree is gone, however it is released, and edits of parsed nodes must work as on
// built ones.
TEST(XmlReaderTest, ParsedSubtreesOutliveTheirTreeAndTakeEdits) {
    std::string xml = "<p:sld xmlns:p=\"urn:p\" xmlns:a=\"urn:a\">";
    for (int index = 0; index < 5'000; ++index)
        xml += "<p:sp id=\"" + std::to_string(index) + "\" name=\"shape\"><a:t>text " + std::to_string(index) +
               "</a:t><a:off x=\"1\" y=\"2\"/></p:sp>";
    xml += "</p:sld>";
    std::vector<MarkupNodePtr> kept;
    {
        auto root = readMarkup(xml);
        auto shapes = root->childElements();
        ASSERT_EQ(shapes.size(), 5'000u);
        // The first, a middle and the last shape outlive the root, which is released at the end of
        // this block.
        kept = {shapes[0], shapes[2'500], shapes[4'999]};
    }
    // Both declarations stood on the released root, so the kept node must still be able to reach
    // them.
    EXPECT_EQ(kept[1]->xmlString(),
              "<p:sp xmlns:a=\"urn:a\" xmlns:p=\"urn:p\" id=\"2500\" name=\"shape\"><a:t>text 2500</a:t>"
              "<a:off x=\"1\" y=\"2\"></a:off></p:sp>");
    // Edits replace the attribute arrays and content blocks the parse made.
    MarkupNodePtr shape = kept[0];
    shape->setAttribute("name", "renamed");
    // Passing no value removes the attribute.
    shape->setAttribute("id", std::nullopt);
    shape->appendChild(MarkupNode::make("extra", "urn:a", "a:extra"));
    // Entry 0 is the a:t element. With it gone, a:off, the appended a:extra and the new text
    // remain, in that order.
    shape->content().erase(0);
    shape->appendText("tail");
    EXPECT_EQ(shape->xmlString(),
              "<p:sp xmlns:a=\"urn:a\" xmlns:p=\"urn:p\" name=\"renamed\"><a:off x=\"1\" y=\"2\"></a:off>"
              "<a:extra></a:extra>tail</p:sp>");
    // The last references go on other threads, one of them while this one still reads.
    std::thread first([node = std::move(kept[2])]() mutable { node = nullptr; });
    // The nodes are moved into the lambdas on this thread, before the new threads start, so no two
    // threads touch the vector. The mutable keyword lets a lambda change or release the node it
    // owns.
    std::thread second([node = std::move(kept[1])]() mutable { EXPECT_EQ(node->textContent(), "text 2500"); });
    // Both joins come before the vector is cleared; a std::thread destroyed while still joinable
    // would also end the program.
    first.join();
    second.join();
    kept.clear();
    // By now this shape is the only node still held, and it has to keep whatever memory it shares
    // with the others.
    EXPECT_EQ(shape->attribute("name"), "renamed");
}

}  // namespace
}  // namespace quillary::slides
