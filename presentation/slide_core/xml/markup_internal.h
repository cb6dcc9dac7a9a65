#pragma once

// Storage details of the element tree, shared by the tree, the XML reader and the serialiser.
// Not for use outside slide_core's XML files.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides::markup_detail {

// The memory of one parse's nodes, their attribute arrays and content blocks, and the strings
// it makes: a parse makes one node per element, and taking each from the heap on its own costs
// about as much as the parse itself. Blocks start small (most parts are small) and double up to a
// limit. A node or string in an arena has the arena's address in the word before it.
//
// The arena counts its live nodes and strings (and one for the parse that fills it) and frees
// every block when the count reaches zero, so a subtree or string handed on keeps the memory of
// its whole parse; the attribute arrays and content blocks of a node go with the node. Memory is
// taken only while the tree is built, by one thread; nodes may be released from any thread.
class NodeArena {
public:
    static constexpr std::size_t kFirstBlockBytes = std::size_t{1} << 12;
    static constexpr std::size_t kLargestBlockBytes = std::size_t{1} << 20;
    // Larger requests are left to the heap.
    static constexpr std::size_t kLargestRequest = kLargestBlockBytes / 16;

    // A new arena, counting one user (the parse).
    static NodeArena* make() { return new NodeArena(); }
    // The arena of memory that allocateNamed() gave.
    static NodeArena* of(const void* named) noexcept { return static_cast<NodeArena* const*>(named)[-1]; }

    // Memory for `bytes`, or nullptr when the request is too large: the caller then takes it from
    // the heap. allocateNamed() puts the arena's address before it.
    void* allocate(std::size_t bytes) {
        bytes = (bytes + 7) & ~std::size_t{7};
        if (bytes > kLargestRequest) return nullptr;
        if (static_cast<std::size_t>(limit_ - cursor_) < bytes) grow(bytes);
        void* memory = cursor_;
        cursor_ += bytes;
        return memory;
    }
    void* allocateNamed(std::size_t bytes) {
        auto* memory = static_cast<NodeArena**>(allocate(bytes + sizeof(NodeArena*)));
        if (!memory) return nullptr;
        *memory = this;
        return memory + 1;
    }

    void retain(std::uint64_t users = 1) noexcept { users_.fetch_add(users, std::memory_order_relaxed); }
    // Frees the arena with its last user.
    void release(std::uint64_t users = 1) noexcept {
        if (users_.fetch_sub(users, std::memory_order_acq_rel) == users) delete this;
    }

    NodeArena(const NodeArena&) = delete;
    NodeArena& operator=(const NodeArena&) = delete;

private:
    struct alignas(16) BlockHeader {
        BlockHeader* next;
        std::size_t bytes;
    };

    NodeArena() = default;
    ~NodeArena() {
        while (blocks_) {
            BlockHeader* next = blocks_->next;
            giveBack(blocks_, blocks_->bytes);
            blocks_ = next;
        }
    }

    // Blocks of the largest size wait for the next parse, up to a few megabytes: fresh memory
    // costs a page fault per page, which parsing one large part after another would pay every time.
    static void* takeBlock(std::size_t bytes);
    static void giveBack(void* block, std::size_t bytes) noexcept;

    void grow(std::size_t needed) {
        const std::size_t bytes = std::max(nextBlockBytes_, needed + sizeof(BlockHeader));
        nextBlockBytes_ = std::min(kLargestBlockBytes, nextBlockBytes_ * 2);
        auto* block = static_cast<BlockHeader*>(takeBlock(bytes));
        block->next = blocks_;
        block->bytes = bytes;
        blocks_ = block;
        cursor_ = reinterpret_cast<char*>(block + 1);
        limit_ = reinterpret_cast<char*>(block) + bytes;
    }

    std::atomic<std::uint64_t> users_{1};
    BlockHeader* blocks_ = nullptr;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
    std::size_t nextBlockBytes_ = kFirstBlockBytes;
};

// Header of one shared string; the characters follow it in the same allocation, on the heap or,
// for the strings a parse makes, in its arena.
struct StringRep {
    static constexpr std::size_t kMaxSize = (std::size_t{1} << 31) - 1;

    std::atomic<std::uint32_t> references{1};
    std::uint32_t size : 31 = 0;
    std::uint32_t inArena : 1 = 0;

    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }

    // In `arena` (which counts it as a user) when one is given and the string fits.
    static StringRep* make(std::string_view text, NodeArena* arena = nullptr) {
        if (text.size() > kMaxSize) throw std::length_error("shared string too long");
        void* memory = arena ? arena->allocateNamed(sizeof(StringRep) + text.size()) : nullptr;
        const bool inArena = memory != nullptr;
        if (inArena)
            arena->retain();
        else
            memory = ::operator new(sizeof(StringRep) + text.size());
        auto* rep = new (memory) StringRep();
        rep->size = static_cast<std::uint32_t>(text.size());
        rep->inArena = inArena ? 1 : 0;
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
    // A node in the arena (which counts it as a user), else on the heap.
    static MarkupNode* newNode(NodeArena& arena) {
        void* memory = arena.allocateNamed(sizeof(MarkupNode));
        if (!memory) return newNode();
        auto* node = new (memory) MarkupNode();
        node->inArena_ = 1;
        arena.retain();
        return node;
    }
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
    // An array of `count` empty attributes that the node (which has none yet) owns, in the arena
    // for an arena node when it fits; the caller fills it.
    static MarkupNode::Attribute* attributeArray(MarkupNode& node, std::size_t count) {
        if (count > MarkupNode::kMaxAttributes) throw std::length_error("too many attributes");
        void* memory = node.inArena_ ? NodeArena::of(&node)->allocate(count * sizeof(MarkupNode::Attribute)) : nullptr;
        MarkupNode::Attribute* array = nullptr;
        if (memory) {
            array = static_cast<MarkupNode::Attribute*>(memory);
            std::uninitialized_default_construct_n(array, count);
        } else {
            array = new MarkupNode::Attribute[count];
        }
        node.attributes_ = array;
        node.attributeCount_ = static_cast<std::uint32_t>(count);
        node.attributesInArena_ = memory ? 1 : 0;
        return array;
    }
    // Moves `count` entries into the node's (empty) content; an arena node takes its content
    // block from its arena when it fits.
    static void adoptContent(MarkupNode& node, MarkupNode::Content* entries, std::size_t count) {
        node.content_.adopt(entries, count, node.inArena_ ? NodeArena::of(&node) : nullptr);
    }
    static MarkupNode::Content text(SharedString text) noexcept { return MarkupNode::Content(std::move(text)); }
};

}  // namespace quillary::slides::markup_detail
