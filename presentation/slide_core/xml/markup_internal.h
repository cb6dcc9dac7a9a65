#pragma once

// Storage details of the element tree, shared by the tree, the XML reader and the serialiser.
// Not for use outside slide_core's XML files.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides::markup_detail {

// Header of one shared string; the characters follow it in the same allocation.
struct StringRep {
    std::atomic<std::uint32_t> references{1};
    std::uint32_t size = 0;

    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }

    static StringRep* make(std::string_view text) {
        if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("shared string too long");
        void* memory = ::operator new(sizeof(StringRep) + text.size());
        auto* rep = new (memory) StringRep();
        rep->size = static_cast<std::uint32_t>(text.size());
        if (!text.empty()) std::memcpy(rep->data(), text.data(), text.size());
        return rep;
    }
};

// The three names of an element, shared by every element of a part written the same way.
struct ElementNames {
    ElementNames(SharedString name, SharedString namespaceURI, SharedString qualifiedName) noexcept
        : name(std::move(name)), namespaceURI(std::move(namespaceURI)), qualifiedName(std::move(qualifiedName)) {}

    std::atomic<std::uint32_t> references{1};
    SharedString name;
    SharedString namespaceURI;
    SharedString qualifiedName;
};

// The key and written name of an attribute, shared like the element names.
struct AttributeNames {
    AttributeNames(SharedString key, SharedString written) noexcept : key(std::move(key)), written(std::move(written)) {}

    mutable std::atomic<std::uint32_t> references{1};
    SharedString key;
    SharedString written;
};

void retain(ElementNames* names) noexcept;
void release(ElementNames* names) noexcept;

// The prefix bindings in scope at an element: the bindings declared there (sorted by prefix)
// over those of the enclosing scope. Shared by every element that sees the same bindings; an
// element with declarations of its own adds one small link, so a part that declares a prefix on
// each of a million elements costs a million links, not a million copies of every binding.
struct NamespaceScope {
    std::atomic<std::uint32_t> references{1};
    NamespaceScope* parent = nullptr;  // holds a reference
    std::vector<MarkupNode::NamespaceBinding> own;
    // Every binding in scope, by prefix; made on first request.
    mutable std::atomic<std::vector<MarkupNode::NamespaceBinding>*> flattened{nullptr};

    ~NamespaceScope() { delete flattened.load(std::memory_order_relaxed); }

    std::span<const MarkupNode::NamespaceBinding> all() const;
};

// A new scope over `parent` (whose reference it takes over) with `own` declared (any order; a
// repeated prefix takes its last URI).
NamespaceScope* makeScope(NamespaceScope* parent, std::vector<MarkupNode::NamespaceBinding> own);

inline const MarkupNode::NamespaceBinding* findOwnBinding(const NamespaceScope* scope, std::string_view prefix) noexcept {
    const auto& bindings = scope->own;
    std::size_t low = 0, high = bindings.size();
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (bindings[middle].prefix.view() < prefix)
            low = middle + 1;
        else
            high = middle;
    }
    if (low < bindings.size() && bindings[low].prefix.view() == prefix) return &bindings[low];
    return nullptr;
}

inline const MarkupNode::NamespaceBinding* findBinding(const NamespaceScope* scope, std::string_view prefix) noexcept {
    for (; scope; scope = scope->parent)
        if (const auto* binding = findOwnBinding(scope, prefix)) return binding;
    return nullptr;
}

// Building trees without the checks and copies of the public interface.
class TreeBuilder {
public:
    // Takes over one reference to each rep.
    static SharedString adopt(StringRep* rep) noexcept { return SharedString(rep); }
    static StringRep* rep(const SharedString& text) noexcept { return text.rep_; }
    // Gives up the string's reference to the caller.
    static StringRep* take(SharedString& text) noexcept { return std::exchange(text.rep_, nullptr); }
    // A reference taken while only the current thread can see the string (during a parse).
    static SharedString share(StringRep* rep) noexcept {
        if (rep) rep->references.store(rep->references.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return SharedString(rep);
    }

    static MarkupNode* newNode() { return new MarkupNode(); }
    static MarkupNodePtr adopt(MarkupNode* node) noexcept { return MarkupNodePtr(node); }
    // Takes over one reference to the names.
    static void setNames(MarkupNode& node, ElementNames* names) noexcept {
        release(node.names_);
        node.names_ = names;
    }
    template <class Counted>
    static Counted* share(Counted* counted) noexcept {
        if (counted)
            counted->references.store(counted->references.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return counted;
    }
    // An attribute that takes over one reference to the names.
    static MarkupNode::Attribute attribute(const AttributeNames* names, SharedString value) noexcept {
        return MarkupNode::Attribute(names, std::move(value));
    }
    // Takes over one reference to the scope.
    static void setScope(MarkupNode& node, NamespaceScope* scope) noexcept {
        if (node.scope_) release(node.scope_);
        node.scope_ = scope;
    }
    static NamespaceScope* scope(const MarkupNode& node) noexcept { return node.scope_; }
    // Moves the attributes out of `attributes` into the node's own exactly sized array.
    static void takeAttributes(MarkupNode& node, std::span<MarkupNode::Attribute> attributes) {
        if (attributes.empty()) return;
        auto* array = new MarkupNode::Attribute[attributes.size()];
        std::move(attributes.begin(), attributes.end(), array);
        delete[] node.attributes_;
        node.attributes_ = array;
        node.attributeCount_ = static_cast<std::uint32_t>(attributes.size());
    }
    // Moves `count` entries into the node's (empty) content.
    static void adoptContent(MarkupNode& node, MarkupNode::Content* entries, std::size_t count) {
        node.content_.adopt(entries, count);
    }
    static MarkupNode::Content text(SharedString text) noexcept { return MarkupNode::Content(std::move(text)); }
};

}  // namespace quillary::slides::markup_detail
