// The XML reader and the serialiser on arbitrary bytes. What parses must serialise to text that
// parses again to the same tree (names, namespaces in scope, attributes, text) and serialises to
// the very same text; the queries must agree on both trees. The input is also tried as a generated
// fragment.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/fuzzing.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace {

using namespace quillary;
using namespace quillary::slides;

// An element's content with neighbouring text runs joined: the reader may split character data
// wherever its input buffer ends.
struct Item {
    std::string text;
    const MarkupNode* node = nullptr;
};

std::vector<Item> joinedContent(const MarkupNode& node) {
    std::vector<Item> items;
    for (const auto& entry : node.content()) {
        if (entry.isText()) {
            if (entry.text().empty()) continue;
            if (items.empty() || items.back().node) items.push_back({});
            items.back().text.append(entry.text());
        } else {
            items.push_back({{}, entry.nodePointer()});
        }
    }
    return items;
}

using AttributeList = std::vector<std::pair<std::string_view, std::pair<std::string_view, std::string_view>>>;

AttributeList sortedAttributes(const MarkupNode& node) {
    AttributeList list;
    for (const auto& attribute : node.attributes())
        list.push_back({attribute.key(), {attribute.name(), attribute.value()}});
    std::sort(list.begin(), list.end());
    return list;
}

bool sameBindings(const MarkupNode& a, const MarkupNode& b) {
    auto first = a.namespaces();
    auto second = b.namespaces();
    return std::equal(first.begin(), first.end(), second.begin(), second.end(), [](const auto& x, const auto& y) {
        return x.prefix == y.prefix && x.uri == y.uri;
    });
}

// Compared without recursion: trees are as deep as the limits allow.
bool sameTree(const MarkupNode& first, const MarkupNode& second) {
    std::vector<std::pair<const MarkupNode*, const MarkupNode*>> pending{{&first, &second}};
    while (!pending.empty()) {
        auto [a, b] = pending.back();
        pending.pop_back();
        if (a->name() != b->name() || a->namespaceURI() != b->namespaceURI() ||
            a->qualifiedName() != b->qualifiedName() || sortedAttributes(*a) != sortedAttributes(*b) ||
            !sameBindings(*a, *b))
            return false;
        const auto left = joinedContent(*a);
        const auto right = joinedContent(*b);
        if (left.size() != right.size()) return false;
        for (std::size_t index = 0; index < left.size(); ++index) {
            if ((left[index].node == nullptr) != (right[index].node == nullptr)) return false;
            if (left[index].node)
                pending.emplace_back(left[index].node, right[index].node);
            else if (left[index].text != right[index].text)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const ByteView data(bytes, size);
    try {
        MarkupNode::parseFragment(asText(data), size > 0 && (bytes[0] & 1) != 0);
    } catch (const SlideError&) {
    }

    MarkupNodePtr first;
    try {
        first = MarkupNode::parse(data, "fuzz.xml");
    } catch (const SlideError&) {
        return 0;
    }
    const std::string text = first->xmlString();
    MarkupNodePtr second;
    try {
        second = MarkupNode::parse(asBytes(text), "fuzz.xml");
    } catch (const SlideError& error) {
        std::fprintf(stderr, "serialised tree does not parse: %s\n%s\n", error.what(), text.c_str());
        QUILLARY_FUZZ_CHECK(!"serialised trees parse again");
    }
    QUILLARY_FUZZ_CHECK(sameTree(*first, *second));
    QUILLARY_FUZZ_CHECK(second->xmlString() == text);
    QUILLARY_FUZZ_CHECK(first->textContent() == second->textContent());
    QUILLARY_FUZZ_CHECK(first->descendantsNamed("t").size() == second->descendantsNamed("t").size());
    return 0;
}
