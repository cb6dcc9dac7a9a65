// Property lists, binary and XML, on arbitrary bytes. Whatever parses must be walkable through
// Node views without touching memory it does not own; whatever does not parse fails with
// PropertyListError alone (libplist never sees a list nested deeper than the layer allows).

#include <cstddef>
#include <cstdint>

#include "base/testing/fuzzing.h"
#include "platform/property_list/property_list.h"

namespace {

using quillary::plist::Node;

void walkPropertyListNode(const Node& node, int depth) {
    QUILLARY_FUZZ_CHECK(depth <= 513);
    if (node.type() == Node::Type::string) QUILLARY_FUZZ_CHECK(node.string().has_value());
    if (node.type() == Node::Type::data) QUILLARY_FUZZ_CHECK(node.data().has_value());
    (void)node.member("WebMainResource");
    const std::size_t count = node.count();
    QUILLARY_FUZZ_CHECK(!node.element(count));
    for (std::size_t index = 0; index < count; ++index) {
        const Node element = node.element(index);
        QUILLARY_FUZZ_CHECK(static_cast<bool>(element));
        walkPropertyListNode(element, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    try {
        const quillary::plist::PropertyList list = quillary::plist::PropertyList::parse({bytes, size});
        walkPropertyListNode(list.root(), 0);
    } catch (const quillary::plist::PropertyListError&) {
    }
    return 0;
}
