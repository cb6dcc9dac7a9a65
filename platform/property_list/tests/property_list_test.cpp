/*
 * Checks how PropertyList::parse and Node read property lists, and which input is refused with
 * PropertyListError. Readable lists come from libplist itself, once in each format, so one set of
 * expectations covers both. Lists that libplist's writer would not give, such as a cycle or very
 * deep nesting, are built byte by byte or as XML text. Each test parses its bytes and then walks
 * from the root node or expects the throw.
 */
#include "platform/property_list/property_list.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

namespace quillary::plist {
namespace {

// A list written by libplist itself, binary or XML.
Bytes written(plist_t root, bool binary) {
    char* text = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &text, &length);
    else
        plist_to_xml(root, &text, &length);
    // The output is copied by its reported length, since binary lists hold zero bytes. The text
    // buffer and the tree are both released here, so callers must not use `root` afterwards.
    Bytes bytes(text, text + length);
    std::free(text);
    plist_free(root);
    return bytes;
}

Bytes sampleList(bool binary) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Name", plist_new_string("caf\xC3\xA9"));
    // The explicit length 3 keeps the zero byte and the "b" after it; the test compares all three
    // bytes.
    plist_dict_set_item(root, "Data", plist_new_data("a\0b", 3));
    plist_dict_set_item(root, "Count", plist_new_uint(7));
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("first"));
    plist_array_append_item(list, plist_new_dict());
    // The dictionary takes over `list`, so freeing the root in written() frees it too.
    plist_dict_set_item(root, "List", list);
    return written(root, binary);
}

// A binary list of `depth` arrays, each holding the next; with `cycle` the last holds the first.
Bytes nestedBinaryList(uint32_t depth, bool cycle) {
    Bytes bytes = toBytes("bplist00");
    std::vector<uint32_t> offsets;
    const auto put32 = [&](uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    for (uint32_t object = 0; object < depth; ++object) {
        // Offsets count from the start of the file. With depth 3 and no cycle the objects start at
        // 8, 13 and 18 and the offset table at 19.
        offsets.push_back(static_cast<uint32_t>(bytes.size()));
        const bool last = object + 1 == depth;
        if (last && !cycle) {
            bytes.push_back(0xA0);  // empty array
        } else {
            bytes.push_back(0xA1);  // array of one reference
            // References are four bytes, big-endian, matching the reference size in the trailer.
            // Index 0 closes the cycle.
            put32(last ? 0 : object + 1);
        }
    }
    const auto tableOffset = static_cast<uint32_t>(bytes.size());
    for (uint32_t offset : offsets) put32(offset);
    // From here on comes the 32-byte trailer: six zero bytes, two sizes, then three 64-bit numbers
    // whose upper halves are written as zeros.
    bytes.insert(bytes.end(), 6, 0);
    bytes.push_back(4);  // offset size
    bytes.push_back(4);  // reference size
    bytes.insert(bytes.end(), 4, 0), put32(depth);
    bytes.insert(bytes.end(), 8, 0);  // top object 0
    bytes.insert(bytes.end(), 4, 0), put32(tableOffset);
    return bytes;
}

TEST(PropertyListTest, ReadsBinaryAndXMLLists) {
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "XML");
        const Bytes bytes = sampleList(binary);
        const PropertyList list = PropertyList::parse(bytes);
        const Node root = list.root();
        ASSERT_EQ(root.type(), Node::Type::dictionary);
        EXPECT_EQ(root.member("Name").string(), "caf\xC3\xA9");
        const std::optional<ByteView> data = root.member("Data").data();
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->end()), std::string("a\0b", 3));
        EXPECT_EQ(root.member("Count").type(), Node::Type::integer);
        EXPECT_FALSE(root.member("Count").string());
        EXPECT_FALSE(root.member("Name").data());
        EXPECT_FALSE(root.member("Missing"));
        // The key has six bytes with a zero after "Name", so a lookup that stopped at the zero
        // would wrongly find the member.
        EXPECT_FALSE(root.member(std::string_view("Name\0x", 6)));
        const Node list2 = root.member("List");
        EXPECT_EQ(list2.count(), 2u);
        EXPECT_EQ(list2.element(0).string(), "first");
        EXPECT_EQ(list2.element(1).type(), Node::Type::dictionary);
        EXPECT_FALSE(list2.element(2));
        // A dictionary counts no elements, and asking it for one gives an empty node, as does
        // asking an empty node for a member.
        EXPECT_EQ(root.count(), 0u);
        EXPECT_FALSE(root.element(0));
        EXPECT_FALSE(Node().member("x"));
    }
}

TEST(PropertyListTest, RefusesWhatIsNoList) {
    Bytes truncated = sampleList(true);
    // Ten bytes less cuts into the 32-byte trailer, which a reader finds from the end of the data.
    truncated.resize(truncated.size() - 10);
    for (const Bytes& bytes : {Bytes{}, toBytes("hello"), toBytes("<html><body>x</body></html>"), truncated,
                               nestedBinaryList(3, true)})
        EXPECT_THROW((void)PropertyList::parse(bytes), PropertyListError);
}

// libplist recurses per level; deep nesting is refused instead of overflowing the stack.
TEST(PropertyListTest, RefusesDeepNesting) {
    EXPECT_EQ(PropertyList::parse(nestedBinaryList(100, false)).root().count(), 1u);
    EXPECT_THROW((void)PropertyList::parse(nestedBinaryList(100000, false)), PropertyListError);
    const auto xml = [](int depth) {
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
        for (int i = 0; i < depth; ++i) text += "<array>";
        text += "<array/>";
        for (int i = 0; i < depth; ++i) text += "</array>";
        return toBytes(text + "</plist>");
    };
    // The text holds 100 arrays around an empty one, so the root has exactly one element.
    EXPECT_EQ(PropertyList::parse(xml(100)).root().count(), 1u);
    EXPECT_THROW((void)PropertyList::parse(xml(100000)), PropertyListError);
}

}  // namespace
}  // namespace quillary::plist
