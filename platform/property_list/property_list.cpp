#include "platform/property_list/property_list.h"

#include <plist/plist.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace quillary::plist {

Node::Type Node::type() const {
    if (!node_) return Type::none;
    switch (plist_get_node_type(static_cast<plist_t>(node_))) {
    case PLIST_DICT: return Type::dictionary;
    case PLIST_ARRAY: return Type::array;
    case PLIST_STRING: return Type::string;
    case PLIST_DATA: return Type::data;
    case PLIST_UINT: return Type::integer;
    case PLIST_REAL: return Type::real;
    case PLIST_BOOLEAN: return Type::boolean;
    case PLIST_DATE: return Type::date;
    case PLIST_UID: return Type::uid;
    default: return Type::other;
    }
}

std::optional<std::string_view> Node::string() const {
    if (type() != Type::string) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(static_cast<plist_t>(node_), &length);
    if (!text) return std::string_view();
    return std::string_view(text, static_cast<std::size_t>(length));
}

std::optional<ByteView> Node::data() const {
    if (type() != Type::data) return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(static_cast<plist_t>(node_), &length);
    if (!bytes) return ByteView();
    return ByteView(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length));
}

Node Node::member(std::string_view key) const {
    if (type() != Type::dictionary) return Node();
    // libplist looks keys up as C strings: a key holding a NUL names nothing.
    if (key.find('\0') != std::string_view::npos) return Node();
    return Node(plist_dict_get_item(static_cast<plist_t>(node_), std::string(key).c_str()));
}

std::size_t Node::count() const {
    if (type() != Type::array) return 0;
    return plist_array_get_size(static_cast<plist_t>(node_));
}

Node Node::element(std::size_t index) const {
    if (index >= count()) return Node();
    return Node(plist_array_get_item(static_cast<plist_t>(node_), static_cast<uint32_t>(index)));
}

void PropertyList::Free::operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }

namespace {

// libplist reads, and frees, nested arrays and dictionaries by recursion, one stack frame per
// level: a list nested a few ten thousand levels deep overflows the stack. Lists are refused
// beyond this depth before libplist sees them.
constexpr std::size_t maximumNesting = 512;

// The nesting of an XML list, counted from its <array> and <dict> tags (tags inside comments
// count too, which can only refuse more).
bool xmlNestingWithinLimit(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const std::string_view rest = text.substr(at + 1);
        const bool closing = rest.starts_with('/');
        const std::string_view name = closing ? rest.substr(1) : rest;
        std::size_t length = name.starts_with("array") ? 5 : name.starts_with("dict") ? 4 : 0;
        if (length == 0 || length >= name.size()) continue;
        const char next = name[length];
        if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r' && next != '\n') continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        const std::size_t end = name.find('>');
        if (end != std::string_view::npos && end > 0 && name[end - 1] == '/') continue;  // <array/>
        if (++depth > maximumNesting) return false;
    }
    return true;
}

// The nesting of a binary list ("bplist00"), following its object references from the top
// object; false too for references out of range or a cycle, which libplist refuses anyway.
bool binaryNestingWithinLimit(ByteView bytes) {
    constexpr std::size_t trailerSize = 32;
    if (bytes.size() < 8 + trailerSize) return true;  // libplist refuses it
    const auto bigEndian = [&](std::size_t offset, std::size_t size) -> std::optional<uint64_t> {
        if (size == 0 || size > 8 || offset > bytes.size() || bytes.size() - offset < size) return std::nullopt;
        uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[offset + i];
        return value;
    };
    const std::size_t trailer = bytes.size() - trailerSize;
    const std::size_t offsetSize = bytes[trailer + 6];
    const std::size_t referenceSize = bytes[trailer + 7];
    const uint64_t objectCount = *bigEndian(trailer + 8, 8);
    const uint64_t topObject = *bigEndian(trailer + 16, 8);
    const uint64_t offsetTable = *bigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || referenceSize == 0 || referenceSize > 8 || objectCount == 0 ||
        topObject >= objectCount || offsetTable >= trailer || (trailer - offsetTable) / offsetSize < objectCount)
        return false;

    // The objects an object refers to (array elements, set members, dictionary keys and values).
    const auto children = [&](uint64_t object, std::vector<uint64_t>& out) -> bool {
        out.clear();
        const std::optional<uint64_t> offset = bigEndian(offsetTable + object * offsetSize, offsetSize);
        if (!offset || *offset >= trailer) return false;
        std::size_t at = static_cast<std::size_t>(*offset);
        const std::uint8_t marker = bytes[at++];
        const unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD) return true;
        uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            if (at >= trailer || (bytes[at] >> 4) != 0x1) return false;
            const std::size_t size = std::size_t(1) << (bytes[at] & 0x0F);
            const std::optional<uint64_t> extended = bigEndian(at + 1, size);
            if (!extended) return false;
            count = *extended;
            at += 1 + size;
        }
        if (kind == 0xD) {
            if (count > (uint64_t(1) << 62)) return false;
            count *= 2;
        }
        if (at > trailer || (trailer - at) / referenceSize < count) return false;
        out.reserve(static_cast<std::size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t child = *bigEndian(at + static_cast<std::size_t>(i) * referenceSize, referenceSize);
            if (child >= objectCount) return false;
            out.push_back(child);
        }
        return true;
    };

    // Depth-first from the top object without recursion, each object's height (levels of
    // containers from it down) computed once; an object met again on the current path is a cycle.
    enum : std::uint8_t { unseen, onPath, done };
    std::vector<std::uint8_t> state(static_cast<std::size_t>(objectCount), unseen);
    std::vector<std::uint16_t> height(static_cast<std::size_t>(objectCount), 0);
    struct Frame {
        uint64_t object = 0;
        std::vector<uint64_t> children;
        std::size_t next = 0;
        std::size_t height = 1;
    };
    std::vector<Frame> path(1);
    path.back().object = topObject;
    if (!children(topObject, path.back().children)) return false;
    state[topObject] = onPath;
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.children.size()) {
            if (frame.height > maximumNesting) return false;
            state[frame.object] = done;
            height[frame.object] = static_cast<std::uint16_t>(frame.height);
            const std::size_t finished = frame.height;
            path.pop_back();
            if (!path.empty()) path.back().height = std::max(path.back().height, finished + 1);
            continue;
        }
        const uint64_t child = frame.children[frame.next++];
        if (state[child] == onPath) return false;
        if (state[child] == done) {
            frame.height = std::max<std::size_t>(frame.height, height[child] + 1u);
            continue;
        }
        if (path.size() >= maximumNesting) return false;
        Frame next;
        next.object = child;
        if (!children(child, next.children)) return false;
        state[child] = onPath;
        path.push_back(std::move(next));
    }
    return true;
}

}  // namespace

PropertyList PropertyList::parse(ByteView bytes) {
    // libplist takes 32-bit lengths.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) throw PropertyListError();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const bool withinLimit = text.starts_with("bplist00") ? binaryNestingWithinLimit(bytes) : xmlNestingWithinLimit(text);
    if (!withinLimit) throw PropertyListError();
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
    if (!root) throw PropertyListError();
    return PropertyList(root);
}

}  // namespace quillary::plist
