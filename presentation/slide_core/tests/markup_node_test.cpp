/*
 * Pins down MarkupNode: name lookup across namespaces, attribute and child edits, shared subtrees
 * and the exact text that xmlString writes. Trees come either from parseText or from
 * MarkupNode::make, are changed through the node's methods or its content list, and are then
 * checked by query and by serialised form. Nodes are held by shared pointers, so an edit made
 * through one handle shows up in every tree that contains the node.
 */
#include <gtest/gtest.h>

#include <string>

#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {
namespace {

MarkupNodePtr parseText(std::string_view xml) { return MarkupNode::parse(asBytes(xml), "part.xml"); }

std::vector<std::string> names(const std::vector<MarkupNodePtr>& nodes) {
    std::vector<std::string> result;
    for (const auto& node : nodes) result.emplace_back(node->qualifiedName());
    return result;
}

// One local name, "sp", in several namespaces: `p` is bound to the transitional presentation URI,
// `a` to the strict drawing URI, `o` to a foreign one, and the last element has no prefix. One
// `p:sp` is nested in `a:sp` so that child and descendant lookups give different answers.
constexpr const char* kMixed =
    "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
    "xmlns:a=\"http://purl.oclc.org/ooxml/drawingml/main\" xmlns:o=\"urn:other\">"
    "<o:sp/><a:sp id=\"1\"><p:sp id=\"3\"/></a:sp>text<p:sp id=\"2\"/><sp/></p:sld>";

TEST(MarkupNodeTest, NameQueriesAcceptTheMainNamespacesUnlessOneIsGiven) {
    auto root = parseText(kMixed);
    // The first child is `o:sp`, but without a namespace argument foreign elements are passed
    // over, so `a:sp` is the first match.
    EXPECT_EQ(root->childNamed("sp")->qualifiedName(), "a:sp");
    EXPECT_EQ(root->childNamed("sp", std::string_view("urn:other"))->qualifiedName(), "o:sp");
    EXPECT_FALSE(root->childNamed("sp", std::string_view("urn:missing")));
    // An explicit namespace does not fall back to the main ones.
    EXPECT_FALSE(root->childNamed("sld", std::string_view(NS::presentationML)));
    EXPECT_EQ(root->childNamed("sp", std::string_view(""))->qualifiedName(), "sp");
    EXPECT_EQ(names(root->childrenNamed("sp")), (std::vector<std::string>{"a:sp", "p:sp"}));
    // Depth first, an element before its own descendants.
    auto all = root->descendantsNamed("sp");
    // The order is 1, 3, 2: the nested element follows its parent and comes before the parent's
    // next sibling. The foreign and unprefixed elements are not counted.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->attribute("id"), "1");
    EXPECT_EQ(all[1]->attribute("id"), "3");
    EXPECT_EQ(all[2]->attribute("id"), "2");
    // Child elements cover any namespace but leave out the text between them: `o:sp`, `a:sp`,
    // `p:sp` and `sp`.
    EXPECT_EQ(root->childElements().size(), 4u);
    EXPECT_TRUE(root->isPresentationML());
    // The prefix `a` is bound to the strict URI here, so the check has to accept that form too.
    EXPECT_TRUE(all[0]->isDrawingML());
    EXPECT_FALSE(root->childNamed("sp", std::string_view("urn:other"))->isDrawingML());
}

TEST(MarkupNodeTest, SetAttributeAddsReplacesAndRemoves) {
    auto node = MarkupNode::make("sp", NS::presentationML, "p:sp", {{"b", "1"}, {"a", "2"}});
    node->setAttribute("c", "3");
    node->setAttribute("b", "changed");
    EXPECT_EQ(node->attribute("b"), "changed");
    EXPECT_EQ(node->attributeName("c"), "c");
    node->setAttribute("a", std::nullopt);
    // Removing an attribute that is not there is a no-op.
    node->setAttribute("missing", std::nullopt);
    ASSERT_EQ(node->attributes().size(), 2u);
    // Replacing a value keeps the attribute's position: from b, a the list becomes b, a, c and,
    // once a is removed, b, c.
    EXPECT_EQ(node->attributes()[0].key(), "b");
    EXPECT_EQ(node->attributes()[1].key(), "c");
    EXPECT_EQ(node->xmlString(), "<p:sp b=\"changed\" c=\"3\"></p:sp>");
}

TEST(MarkupNodeTest, RelationshipAttributeIsWrittenWithItsOwnPrefix) {
    for (bool strict : {false, true}) {
        // Only `a` is declared at the start, so the `tvr` declaration expected below has to come
        // from setRelationshipAttribute itself.
        auto node = MarkupNode::make("blip", NS::drawingML, "a:blip", {}, {}, {{"a", std::string(NS::drawingML)}});
        node->setRelationshipAttribute("embed", "rId4", strict);
        // The reader is not told which variant was written; it has to find the attribute under the
        // strict and the transitional URI alike.
        EXPECT_EQ(node->relationshipAttribute("embed"), "rId4");
        const std::string uri(strict ? NS::strictOfficeDocumentRelationships : NS::officeDocumentRelationships);
        // Attributes in a namespace are keyed as URI, a bar, then the local name, independent of
        // the prefix used in the text.
        EXPECT_EQ(node->attribute(uri + "|embed"), "rId4");
        EXPECT_EQ(node->namespaceForPrefix("tvr"), uri);
        EXPECT_EQ(node->xmlString(), "<a:blip xmlns:a=\"" + std::string(NS::drawingML) + "\" xmlns:tvr=\"" + uri +
                                         "\" tvr:embed=\"rId4\"></a:blip>");
    }
}

TEST(MarkupNodeTest, SetChildReplacesInsertsOrRemovesTheFirstMatch) {
    auto root = parseText(
        "<p:spPr xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" xmlns:o=\"urn:o\">"
        "<o:ln/><p:ln w=\"1\"/><p:ln w=\"2\"/></p:spPr>");
    auto replacement = MarkupNode::make("ln", NS::presentationML, "p:ln", {{"w", "9"}});
    // `o:ln` comes first but is foreign, so the replacement takes the place of the `p:ln` with w=1
    // and the one with w=2 stays.
    root->setChild("ln", replacement, false);
    EXPECT_EQ(root->childrenNamed("ln")[0]->attribute("w"), "9");
    EXPECT_EQ(root->childrenNamed("ln")[1]->attribute("w"), "2");
    // A null child removes only the first match.
    root->setChild("ln", nullptr, false);
    EXPECT_EQ(root->childrenNamed("ln").size(), 1u);

    const std::string before = root->xmlString();
    // Null with no match changes nothing, whatever the last argument says.
    root->setChild("fill", nullptr, true);
    EXPECT_EQ(root->xmlString(), before);
    // With no match to replace, the last argument picks the place: true inserts before all
    // existing children, even the foreign `o:ln`, and false appends.
    root->setChild("fill", MarkupNode::make("fill", NS::presentationML, "p:fill"), true);
    root->setChild("tail", MarkupNode::make("tail", NS::presentationML, "p:tail"), false);
    auto children = root->childElements();
    EXPECT_EQ(children.front()->name(), "fill");
    EXPECT_EQ(children.back()->name(), "tail");
}

TEST(MarkupNodeTest, RemoveChildrenKeepsTextAndOtherNamespaces) {
    auto root = parseText(
        "<p:r xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" xmlns:o=\"urn:o\">"
        "a<p:x/>b<o:x/><p:y/><p:z/></p:r>");
    const std::string before = root->xmlString();
    root->removeChildren(std::set<std::string, std::less<>>{});
    EXPECT_EQ(root->xmlString(), before);
    // Names match by local name within the main namespaces: `p:x` and `p:z` go, while `o:x` shares
    // a name but stays. The texts around the removed `p:x` end up side by side as "ab".
    root->removeChildren({"x", "z"});
    EXPECT_EQ(root->xmlString(),
              "<p:r xmlns:o=\"urn:o\" xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
              "ab<o:x></o:x><p:y></p:y></p:r>");
}

TEST(MarkupNodeTest, SubtreesAreSharedNotCopied) {
    auto root = parseText("<r><a><b/></a></r>");
    auto child = root->childElements()[0];
    child->setAttribute("k", "v");
    EXPECT_EQ(root->childElements()[0]->attribute("k"), "v");
    // Drops the last handle to the root; the child has to live on through its own shared pointer.
    root = nullptr;
    // The subtree outlives the tree it came from.
    EXPECT_EQ(child->xmlString(), "<a k=\"v\"><b></b></a>");
}

TEST(MarkupNodeTest, BuiltNodesTakeAttributesInOrderAndNamesByKey) {
    // "plain" is given twice: the later value wins and a single attribute remains, so two are left
    // out of three. The second map supplies the written name for a namespaced key.
    auto node = MarkupNode::make("e", "urn:e", "x:e", {{"urn:k|local", "1"}, {"plain", "2"}, {"plain", "3"}},
                                 {{"urn:k|local", "k:local"}}, {{"x", "urn:e"}, {"k", "urn:k"}});
    ASSERT_EQ(node->attributes().size(), 2u);
    EXPECT_EQ(node->attribute("plain"), "3");
    EXPECT_EQ(node->attributeName("urn:k|local"), "k:local");
    node->appendText("t");
    node->appendChild(MarkupNode::make("c", "urn:e", "x:c"));
    EXPECT_EQ(node->xmlString(),
              "<x:e xmlns:k=\"urn:k\" xmlns:x=\"urn:e\" plain=\"3\" k:local=\"1\">t<x:c></x:c></x:e>");
}

TEST(MarkupNodeTest, ContentListKeepsOrderThroughEveryChange) {
    auto node = MarkupNode::make("r", "", "r");
    // A reference to the node's own list, so each change below also changes what the node
    // serialises.
    auto& content = node->content();
    // Renders the list as one string, with elements as their name in angle brackets, so one
    // comparison covers both order and content.
    auto texts = [&] {
        std::string joined;
        for (const auto& entry : content) joined += entry.isText() ? std::string(entry.text()) : "<" + std::string(entry.nodePointer()->name()) + ">";
        return joined;
    };
    EXPECT_TRUE(content.empty());
    content.push_back(MarkupNode::Content::text("b"));
    EXPECT_EQ(texts(), "b");
    content.insert(0, MarkupNode::Content::text("a"));
    content.push_back(MarkupNode::Content::node(MarkupNode::make("c", "", "c")));
    for (char letter = 'd'; letter <= 'k'; ++letter) content.push_back(MarkupNode::Content::text(std::string(1, letter)));
    // The list now holds a, b, c's element and d to k, eleven entries. Index 5 lies just after e,
    // so the dash lands between e and f.
    content.insert(5, MarkupNode::Content::text("-"));
    EXPECT_EQ(texts(), "ab<c>de-fghijk");
    // Indexes refer to the list as it is at each call: b is replaced at 1, then a is erased from
    // the front and k from the end.
    content[1] = MarkupNode::Content::text("B");
    content.erase(0);
    content.erase(content.size() - 1);
    EXPECT_EQ(texts(), "B<c>de-fghij");
    // The predicate also sees the element entry, so text() is called on it and must not match. The
    // return value is the number of entries removed.
    EXPECT_EQ(content.eraseIf([](const MarkupNode::Content& entry) { return entry.text() == "-" || entry.text() == "f"; }), 2u);
    EXPECT_EQ(texts(), "B<c>deghij");
    EXPECT_EQ(node->xmlString(), "<r>B<c></c>deghij</r>");
    content.eraseIf([](const MarkupNode::Content&) { return true; });
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(node->xmlString(), "<r></r>");
    // The list must still take and release entries after it has been emptied.
    content.push_back(MarkupNode::Content::text("only"));
    content.erase(0);
    EXPECT_EQ(content.size(), 0u);
}

}  // namespace
}  // namespace quillary::slides
