/*
 * Implements reference-counted element trees in which nodes share strings, name sets and namespace
 * scopes, and whoever drops the last reference frees the object. A node's content is a list of
 * tagged single-word entries, kept in the node while there is just one and in a separate block
 * beyond that. Parsed nodes and strings may live in an arena that is freed with its last user, so
 * the release paths first find out where an object came from. Edits swap in new names, scopes and
 * attribute arrays instead of changing shared ones. Freeing a tree and searching its descendants
 * use loops, so nesting depth does not consume the call stack.
 */
#include "presentation/slide_core/xml/markup_node.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <vector>

#include "presentation/slide_core/xml/markup_internal.h"
#include "presentation/slide_core/xml/namespaces.h"

namespace quillary::slides {

namespace markup_detail {

// Relaxed order is enough, because the caller already holds a reference that keeps the string
// alive. Null stands for the empty string and is passed through.
StringRep* retain(StringRep* rep) noexcept {
    if (rep) rep->references.fetch_add(1, std::memory_order_relaxed);
    return rep;
}

// The acquire-release decrement makes other threads' earlier use of the string complete before the
// last holder destroys it.
void release(StringRep* rep) noexcept {
    if (rep && rep->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (rep->inArena) {
            // Looked up before the release, which may free the block that holds this string;
            // nothing may touch rep after it.
            NodeArena* arena = NodeArena::of(rep);
            rep->~StringRep();
            arena->release();
            return;
        }
        rep->~StringRep();
        ::operator delete(rep);
    }
}

// The view borrows the characters and lasts as long as someone holds a reference to rep. Null
// gives an empty view.
std::string_view view(const StringRep* rep) noexcept {
    return rep ? std::string_view(rep->data(), rep->size) : std::string_view();
}

namespace {

// One cache for the whole process, under a mutex since arenas can end on any thread. 32 MiB
// divided by blocks of 1 MiB allows 32 blocks.
struct BlockCache {
    static constexpr std::size_t kMaxBlocks = (std::size_t{32} << 20) / NodeArena::kLargestBlockBytes;
    std::mutex mutex;
    std::vector<void*> blocks;
};

BlockCache& blockCache() {
    static BlockCache* cache = new BlockCache();  // never destroyed: arenas may end after exit begins
    return *cache;
}

}  // namespace

// Only blocks of the largest size are cached, so one taken from the cache fits without a size
// check. Its old contents are still in it, and grow() writes a new header over them. Arena blocks
// double from 4 KiB, so an arena first asks for this size with its ninth block.
void* NodeArena::takeBlock(std::size_t bytes) {
    if (bytes == kLargestBlockBytes) {
        BlockCache& cache = blockCache();
        std::lock_guard lock(cache.mutex);
        if (!cache.blocks.empty()) {
            void* block = cache.blocks.back();
            cache.blocks.pop_back();
            return block;
        }
    }
    return ::operator new(bytes);
}

// `bytes` must be the size the block was taken with: it alone decides whether the block may enter
// the cache. Other sizes, and blocks that find the cache full, go back to the heap.
void NodeArena::giveBack(void* block, std::size_t bytes) noexcept {
    if (bytes == kLargestBlockBytes) {
        BlockCache& cache = blockCache();
        std::lock_guard lock(cache.mutex);
        if (cache.blocks.size() < BlockCache::kMaxBlocks) {
            try {
                // Reserving the full number once means that later returns do not allocate while
                // the lock is held.
                if (cache.blocks.capacity() == 0) cache.blocks.reserve(BlockCache::kMaxBlocks);
                cache.blocks.push_back(block);
                return;
            } catch (...) {
                // Only the cache's own growth can fail here (std::bad_alloc), and giving a block
                // back must not throw: the block is freed below instead of kept for reuse. Not
                // logged: out of memory, a log message would need memory too.
            }
        }
    }
    ::operator delete(block);
}

// Null is an element with no bindings in scope.
void retain(NamespaceScope* scope) noexcept {
    if (scope) scope->references.fetch_add(1, std::memory_order_relaxed);
}

// Iterative, like the release of nodes: a chain of scopes is as long as the nesting allows.
void release(NamespaceScope* scope) noexcept {
    // A scope holds one reference to its parent, and the next turn of the loop drops it. The loop
    // stops at the first scope that somebody else still holds.
    while (scope && scope->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        NamespaceScope* parent = std::exchange(scope->parent, nullptr);
        delete scope;
        scope = parent;
    }
}

// Sorting by prefix is what lets findOwnBinding() search by halving. The sort is stable, so
// repeated prefixes keep their given order and the last one wins: b=1, a=2, b=3 becomes a=2, b=3.
NamespaceScope* makeScope(NamespaceScope* parent, std::vector<MarkupNode::NamespaceBinding> own) {
    std::stable_sort(own.begin(), own.end(),
                     [](const auto& a, const auto& b) { return a.prefix.view() < b.prefix.view(); });
    std::vector<MarkupNode::NamespaceBinding> unique;
    unique.reserve(own.size());
    for (auto& binding : own) {
        // Equal prefixes are neighbours after the sort, so comparing with the last kept binding
        // finds every repeat.
        if (!unique.empty() && unique.back().prefix == binding.prefix)
            unique.back() = std::move(binding);
        else
            unique.push_back(std::move(binding));
    }
    auto* scope = new NamespaceScope();
    // The caller's reference moves into the scope without a retain; release() drops it when the
    // scope ends.
    scope->parent = parent;
    scope->own = std::move(unique);
    return scope;
}

// An outermost scope's own list is already sorted and free of repeats, so it is returned without a
// merge. The span points into this scope and lasts no longer than it.
std::span<const MarkupNode::NamespaceBinding> NamespaceScope::all() const {
    if (!parent) return own;
    // Acquire pairs with the exchange at the end, so a thread that sees the pointer also sees the
    // finished list.
    if (auto* ready = flattened.load(std::memory_order_acquire)) return *ready;
    std::vector<const NamespaceScope*> chain;
    for (const NamespaceScope* scope = this; scope; scope = scope->parent) chain.push_back(scope);
    auto merged = std::make_unique<std::vector<MarkupNode::NamespaceBinding>>();
    // Outermost first, so that a stable sort leaves the innermost binding of a prefix last.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link)
        merged->insert(merged->end(), (*link)->own.begin(), (*link)->own.end());
    // With a=1, b=2 outside and b=3 inside, the sorted list is a=1, b=2, b=3, and the pass below
    // keeps a=1, b=3.
    std::stable_sort(merged->begin(), merged->end(),
                     [](const auto& a, const auto& b) { return a.prefix.view() < b.prefix.view(); });
    std::vector<MarkupNode::NamespaceBinding> unique;
    unique.reserve(merged->size());
    for (auto& binding : *merged) {
        if (!unique.empty() && unique.back().prefix == binding.prefix)
            unique.back() = std::move(binding);
        else
            unique.push_back(std::move(binding));
    }
    *merged = std::move(unique);
    // Readers on several threads may race here; the first result is kept.
    std::vector<MarkupNode::NamespaceBinding>* expected = nullptr;
    // On success the scope owns the list and its destructor deletes it. On failure `expected` has
    // received the other thread's list, and this one is freed on return.
    if (flattened.compare_exchange_strong(expected, merged.get(), std::memory_order_acq_rel)) return *merged.release();
    return *expected;
}

void retain(ElementNames* names) noexcept {
    if (names) names->references.fetch_add(1, std::memory_order_relaxed);
}

// Deleting the names drops their references to the three strings, which may live on in other name
// sets.
void release(ElementNames* names) noexcept {
    if (names && names->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete names;
}

// Works through a const pointer because the count is mutable; the key and written name stay
// unchanged while shared.
void retain(const AttributeNames* names) noexcept {
    if (names) names->references.fetch_add(1, std::memory_order_relaxed);
}

void release(const AttributeNames* names) noexcept {
    if (names && names->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete names;
}

// Null names give an empty key, so callers need no check of their own.
std::string_view key(const AttributeNames* names) noexcept { return names ? names->key.view() : std::string_view(); }

std::string_view writtenName(const AttributeNames* names) noexcept {
    return names ? names->written.view() : std::string_view();
}

}  // namespace markup_detail

using markup_detail::AttributeNames;
using markup_detail::ElementNames;
using markup_detail::NamespaceScope;
using markup_detail::StringRep;

namespace {

// Joins the parts with a bar: URI "u" and name "id" give "u|id", the form that
// relationshipAttribute() looks for.
std::string relationshipKey(std::string_view uri, std::string_view name) {
    std::string key;
    key.reserve(uri.size() + 1 + name.size());
    key.append(uri).append("|").append(name);
    return key;
}

// The namespace test that child queries fall back on when no namespace is given, and that the
// child edits below use.
bool inMainNamespace(const MarkupNode& node) { return NS::isMain(node.namespaceURI()); }

}  // namespace

// ---- SharedString ------------------------------------------------------------------------------

SharedString::SharedString(std::string_view text) : rep_(text.empty() ? nullptr : StringRep::make(text)) {}

// ---- MarkupNodePtr -----------------------------------------------------------------------------

MarkupNodePtr::MarkupNodePtr(const MarkupNodePtr& other) noexcept : node_(other.node_) {
    // `other` holds a reference during the copy, so the node cannot be freed before the count goes
    // up.
    if (node_) node_->retain();
}

MarkupNodePtr::~MarkupNodePtr() {
    // The thread that takes the count from 1 to 0 is the one that destroys the node, along with
    // the descendants nobody else holds.
    if (node_ && node_->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) MarkupNode::destroy(node_);
}

// ---- Content -----------------------------------------------------------------------------------

MarkupNode::Content::Content(SharedString text) noexcept
    : bits_(reinterpret_cast<std::uintptr_t>(markup_detail::TreeBuilder::take(text)) | 1U) {}

// Null is refused because a zero word is how a content list marks itself empty.
MarkupNode::Content MarkupNode::Content::node(MarkupNodePtr node) {
    if (!node) throw std::invalid_argument("content entry without an element");
    return Content(std::move(node));
}

// Takes over the pointer's reference: with node_ cleared, its destructor drops nothing and the
// count stays as it was. The lowest bit stays clear, which tells an element from text.
MarkupNode::Content::Content(MarkupNodePtr node) noexcept : bits_(reinterpret_cast<std::uintptr_t>(node.node_)) {
    node.node_ = nullptr;
}

MarkupNode::Content::Content(const Content& other) noexcept : bits_(other.bits_) {
    // Clearing the tag bit gives back the string's address. An empty text is the tag alone, so
    // retain() gets null and does nothing.
    if (isText())
        markup_detail::retain(reinterpret_cast<StringRep*>(bits_ & ~std::uintptr_t{1}));
    else
        reinterpret_cast<MarkupNode*>(bits_)->retain();
}

// A zero word owns nothing, as does an empty text, so entries whose bits were moved elsewhere can
// be destroyed without dropping a reference.
MarkupNode::Content::~Content() {
    if (isText()) {
        markup_detail::release(reinterpret_cast<StringRep*>(bits_ & ~std::uintptr_t{1}));
    } else if (bits_ != 0) {
        auto* node = reinterpret_cast<MarkupNode*>(bits_);
        if (node->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) MarkupNode::destroy(node);
    }
}

// An element gives an empty view, the same as an empty text, so callers that must tell them apart
// ask isText() first.
std::string_view MarkupNode::Content::text() const noexcept {
    if (!isText()) return {};
    return markup_detail::view(reinterpret_cast<const StringRep*>(bits_ & ~std::uintptr_t{1}));
}

// Takes a new reference for the result, which therefore outlives the removal of this entry from
// its list.
MarkupNodePtr MarkupNode::Content::node() const noexcept {
    if (isText()) return {};
    auto* node = reinterpret_cast<MarkupNode*>(bits_);
    node->retain();
    return MarkupNodePtr(node);
}

// ---- ContentList -------------------------------------------------------------------------------

// Entries beyond the first live in one block: a header and the entries right after it. The
// blocks of parsed elements come from the parse's arena and are left there when freed.
struct MarkupNode::ContentList::Block {
    // Slots below `size` hold constructed entries and those from there to `capacity` are raw
    // memory. A slot is constructed before use, and free() destroys exactly the first `size`.
    std::uint32_t size = 0;
    std::uint32_t capacity : 31 = 0;
    std::uint32_t inArena : 1 = 0;

    Content* entries() noexcept { return reinterpret_cast<Content*>(this + 1); }

    static Block* make(std::size_t capacity, markup_detail::NodeArena* arena = nullptr) {
        static_assert(sizeof(Block) % alignof(Content) == 0, "entries follow the header");
        // The capacity field has 31 bits; a larger value would be cut off without notice.
        if (capacity > (std::uint32_t{1} << 31) - 1) throw std::length_error("content list too long");
        const std::size_t bytes = sizeof(Block) + capacity * sizeof(Content);
        // The arena answers null to requests over 64 KiB, and the heap is used then. With an
        // 8-byte header and 8-byte entries, 8191 entries come to 65,536 bytes and still fit.
        void* memory = arena ? arena->allocate(bytes) : nullptr;
        const bool inArena = memory != nullptr;
        if (!memory) memory = ::operator new(bytes);
        auto* block = new (memory) Block();
        block->capacity = static_cast<std::uint32_t>(capacity);
        block->inArena = inArena ? 1 : 0;
        return block;
    }
    // Drops the references of the live entries, then returns heap memory. Arena memory waits for
    // the whole arena to end.
    static void free(Block* block) noexcept {
        Content* entries = block->entries();
        for (std::uint32_t index = 0; index < block->size; ++index) entries[index].~Content();
        // Read before the header is destroyed, since the flag is part of it.
        const bool inArena = block->inArena;
        block->~Block();
        if (!inArena) ::operator delete(block);
    }
};
// The word has three states: zero for empty, a tagged block address, or else the single entry
// itself.
std::size_t MarkupNode::ContentList::size() const noexcept {
    if (word_.bits_ == 0) return 0;
    return holdsBlock() ? block()->size : 1;
}

// A lone entry is read straight from the list's own word. For an empty list that word is zero and
// is not an entry, so callers go by size().
const MarkupNode::Content* MarkupNode::ContentList::begin() const noexcept {
    return holdsBlock() ? block()->entries() : &word_;
}

// Takes over the reference of `entry`. An index equal to the size appends, and a larger one throws
// before anything changes.
void MarkupNode::ContentList::insert(std::size_t index, Content entry) {
    const std::size_t count = size();
    if (index > count) throw std::out_of_range("content index");
    if (count == 0) {
        // Leaves an empty text behind, so the parameter's destructor does not drop the reference
        // the list has just taken.
        word_.bits_ = std::exchange(entry.bits_, Content::kEmptyText);
        return;
    }
    Block* current = holdsBlock() ? block() : nullptr;
    if (!current || current->size == current->capacity) {
        // Moves the entries (bit patterns: an entry is a single owning word) into a bigger block.
        Block* bigger = Block::make(std::max<std::size_t>(4, count * 2));
        // A second entry moves the list from its word into a block of 4, and later growth doubles
        // it to 8, 16 and so on. The new block comes from the heap even if the old one was in an
        // arena.
        Content* target = bigger->entries();
        const Content* source = current ? current->entries() : &word_;
        for (std::size_t position = 0; position < count; ++position) new (&target[position]) Content();
        for (std::size_t position = 0; position < count; ++position) target[position].bits_ = source[position].bits_;
        bigger->size = static_cast<std::uint32_t>(count);
        if (current) {
            // The entries now belong to the bigger block; a size of 0 makes free() give back the
            // memory without dropping their references.
            current->size = 0;
            Block::free(current);
        }
        word_.bits_ = reinterpret_cast<std::uintptr_t>(bigger) | kBlockTag;
        current = bigger;
    }
    Content* entries = current->entries();
    new (&entries[count]) Content();
    // Runs from the end so that no word is overwritten before it has moved. Inserting at 1 into a,
    // b, c copies c to slot 3 and b to slot 2, then the new entry replaces the stale b in slot 1.
    for (std::size_t position = count; position > index; --position) entries[position].bits_ = entries[position - 1].bits_;
    entries[index].bits_ = std::exchange(entry.bits_, Content::kEmptyText);
    ++current->size;
}

// The erased entry moves into `removed`, so its reference is dropped on return, once the list is
// whole again.
void MarkupNode::ContentList::erase(std::size_t index) {
    const std::size_t count = size();
    if (index >= count) throw std::out_of_range("content index");
    if (!holdsBlock()) {
        Content removed;
        removed.bits_ = std::exchange(word_.bits_, 0);
        return;
    }
    Block* current = block();
    Content* entries = current->entries();
    Content removed;
    removed.bits_ = entries[index].bits_;
    for (std::size_t position = index; position + 1 < count; ++position) entries[position].bits_ = entries[position + 1].bits_;
    // This word was already copied one slot down, so it is blanked before the destructor runs;
    // otherwise the moved entry would lose a reference.
    entries[count - 1].bits_ = Content::kEmptyText;
    entries[count - 1].~Content();
    // A list emptied here returns to the zero word. One left with a single entry keeps its block.
    if (--current->size == 0) {
        Block::free(current);
        word_.bits_ = 0;
    }
}

// Drops the entries whose flag is non-zero, in one pass that keeps the order, and returns how many
// went. `remove` needs a flag for each entry. For a, b, c, d with flags 0, 1, 0, 1 the list
// becomes a, c and the result is 2.
std::size_t MarkupNode::ContentList::compact(const std::vector<char>& remove) {
    const std::size_t count = size();
    if (!holdsBlock()) {
        if (count == 1 && remove[0]) erase(0);
        return count == 1 && remove[0] ? 1 : 0;
    }
    Block* current = block();
    Content* entries = current->entries();
    std::size_t kept = 0;
    for (std::size_t position = 0; position < count; ++position) {
        if (remove[position]) {
            Content removed;
            removed.bits_ = std::exchange(entries[position].bits_, Content::kEmptyText);
        } else {
            // Until something is dropped, `kept` equals `position` and the word goes back into its
            // own slot. After that the target slot already holds an empty text, so no reference is
            // overwritten.
            entries[kept++].bits_ = std::exchange(entries[position].bits_, Content::kEmptyText);
        }
    }
    // These slots hold empty texts by now. They are destroyed here because free() will not reach
    // beyond the new size.
    for (std::size_t position = kept; position < count; ++position) entries[position].~Content();
    current->size = static_cast<std::uint32_t>(kept);
    if (kept == 0) {
        Block::free(current);
        word_.bits_ = 0;
    }
    return count - kept;
}

void MarkupNode::ContentList::clear() noexcept {
    if (word_.bits_ == 0) return;
    if (holdsBlock()) {
        Block::free(block());
    } else {
        // A lone entry is handed to a temporary, whose destructor drops its reference.
        Content removed;
        removed.bits_ = word_.bits_;
    }
    // Without this the word would still name the freed block or the dropped entry.
    word_.bits_ = 0;
}

// The list must be empty, since its word is overwritten without a release. The source entries
// become empty texts, which their owner can destroy as usual. The block is sized exactly, so a
// later insert moves the entries to a bigger one.
void MarkupNode::ContentList::adopt(Content* entries, std::size_t count, markup_detail::NodeArena* arena) {
    if (count == 0) return;
    if (count == 1) {
        word_.bits_ = std::exchange(entries[0].bits_, Content::kEmptyText);
        return;
    }
    Block* fresh = Block::make(count, arena);
    Content* target = fresh->entries();
    for (std::size_t position = 0; position < count; ++position) {
        new (&target[position]) Content();
        target[position].bits_ = std::exchange(entries[position].bits_, Content::kEmptyText);
    }
    fresh->size = static_cast<std::uint32_t>(count);
    word_.bits_ = reinterpret_cast<std::uintptr_t>(fresh) | kBlockTag;
}

// ---- MarkupNode: life ----------------------------------------------------------------------------

MarkupNode::~MarkupNode() {
    markup_detail::release(names_);
    // Already null when destroy() leads here, because it drops the scope before queueing a node;
    // release() accepts null.
    markup_detail::release(scope_);
    destroyAttributes();
}

// Arena attributes are destroyed in place and their memory left alone, while a heap array is
// deleted whole.
void MarkupNode::destroyAttributes() noexcept {
    if (attributesInArena_)
        std::destroy_n(attributes_, attributeCount_);
    else
        delete[] attributes_;
    attributes_ = nullptr;
    attributeCount_ = 0;
    // Has to be reset: replaceAttributes() installs a heap array next, and a flag left set would
    // keep that array from being deleted.
    attributesInArena_ = 0;
}

// `arena` and `arenaNodes` carry a batch from one call to the next, and the caller releases the
// last one. Freeing 1000 nodes of one arena thus takes one subtraction from its shared count
// instead of 1000.
void MarkupNode::free(MarkupNode* node, markup_detail::NodeArena*& arena, std::uint64_t& arenaNodes) noexcept {
    if (!node->inArena_) {
        delete node;
        return;
    }
    // The memory stays valid after the node's destructor, because this node is still counted as a
    // user until its batch is released.
    markup_detail::NodeArena* home = markup_detail::NodeArena::of(node);
    node->~MarkupNode();
    // Arena nodes are counted off in batches: a tree's nodes nearly all share one arena.
    if (home != arena) {
        // The node belongs to another arena, so the batch of the previous one is settled before a
        // new count starts.
        if (arena) arena->release(arenaNodes);
        arena = home;
        arenaNodes = 0;
    }
    ++arenaNodes;
}

// Frees a node whose last reference is gone, and with it every descendant that nobody else holds,
// without recursion: a hostile or hand-built tree may be nested far deeper than the stack allows.
// Nodes waiting to be freed are chained through their scope pointer, released beforehand.
void MarkupNode::destroy(MarkupNode* node) noexcept {
    auto chain = [](MarkupNode* waiting, MarkupNode* next) {
        markup_detail::release(waiting->scope_);
        waiting->scope_ = reinterpret_cast<NamespaceScope*>(next);
    };
    chain(node, nullptr);
    markup_detail::NodeArena* arena = nullptr;
    std::uint64_t arenaNodes = 0;
    MarkupNode* pending = node;
    while (pending) {
        MarkupNode* current = pending;
        pending = reinterpret_cast<MarkupNode*>(current->scope_);
        // The field held a link to a node, not a scope. It is cleared so that the node's
        // destructor does not release the link as one.
        current->scope_ = nullptr;
        for (Content& entry : current->content_) {
            if (entry.isText()) continue;
            auto* child = reinterpret_cast<MarkupNode*>(entry.bits_);
            // This loop drops the child's reference itself, so the entry is blanked to keep the
            // content list from dropping it again.
            entry.bits_ = Content::kEmptyText;
            // A child that someone else still holds stays alive with its whole subtree.
            if (child->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // Puts the child at the head of the chain: with children A and B, B and its
                // descendants are freed before A.
                chain(child, pending);
                pending = child;
            }
        }
        free(current, arena, arenaNodes);
    }
    // May free the arena's blocks, so it comes after the last node has been visited.
    if (arena) arena->release(arenaNodes);
}

MarkupNodePtr MarkupNode::make(std::string_view name, std::string_view namespaceURI, std::string_view qualifiedName,
                               const StringPairs& attributes, const StringPairs& attributeNames,
                               const StringPairs& namespaces) {
    // Owned from the start, so an exception further down frees the half-built node.
    MarkupNodePtr node(new MarkupNode());
    node->names_ = new ElementNames(SharedString(name), SharedString(namespaceURI), SharedString(qualifiedName));

    std::vector<Attribute> list;
    list.reserve(attributes.size());
    for (const auto& pair : attributes) {
        const std::string& key = pair.first;
        const std::string& value = pair.second;
        auto existing = std::find_if(list.begin(), list.end(), [&](const Attribute& a) { return a.key() == key; });
        if (existing != list.end()) {
            // A repeated key keeps the position and written name of its first appearance and takes
            // the latest value.
            existing->value_ = SharedString(value);
            continue;
        }
        // The key serves as the written name unless `attributeNames` has one; if it lists the key
        // more than once, the last one counts.
        std::string_view written = key;
        for (const auto& [namedKey, name] : attributeNames)
            if (namedKey == key) written = name;
        list.push_back(Attribute(new AttributeNames(SharedString(key), SharedString(written)), SharedString(value)));
    }
    node->replaceAttributes(std::move(list));

    // Without bindings the scope stays null, which the lookups treat as nothing bound.
    if (!namespaces.empty()) {
        std::vector<NamespaceBinding> bindings;
        bindings.reserve(namespaces.size());
        for (const auto& [prefix, uri] : namespaces) bindings.push_back({SharedString(prefix), SharedString(uri)});
        node->scope_ = markup_detail::makeScope(nullptr, std::move(bindings));
    }
    return node;
}

// ---- Fields ------------------------------------------------------------------------------------

std::string_view MarkupNode::name() const noexcept { return names_ ? names_->name.view() : std::string_view(); }

// The view borrows from the shared names and lasts while this node, or another, holds them.
std::string_view MarkupNode::namespaceURI() const noexcept {
    return names_ ? names_->namespaceURI.view() : std::string_view();
}

std::string_view MarkupNode::qualifiedName() const noexcept {
    return names_ ? names_->qualifiedName.view() : std::string_view();
}

// Other elements may share the names, so this one gets its own set. It is built before the old set
// is released, because it copies two strings from it and because a failed allocation then leaves
// the node unchanged. The node must already have names.
void MarkupNode::setQualifiedName(std::string_view qualifiedName) {
    auto* replacement = new ElementNames(names_->name, names_->namespaceURI, SharedString(qualifiedName));
    markup_detail::release(names_);
    names_ = replacement;
}

std::span<const MarkupNode::NamespaceBinding> MarkupNode::namespaces() const {
    if (!scope_) return {};
    return scope_->all();
}

// Walks the scopes from the innermost outward, so a nearer binding hides an outer one and no
// merged list is built for a lookup.
std::optional<std::string_view> MarkupNode::namespaceForPrefix(std::string_view prefix) const {
    if (const auto* binding = markup_detail::findBinding(scope_, prefix)) return binding->uri.view();
    return std::nullopt;
}

// Adds nothing when the prefix already leads to this URI. If it leads to another, the new link
// hides that binding for this element and leaves the rest of the tree as it was.
void MarkupNode::bindNamespace(std::string_view prefix, std::string_view uri) {
    if (const auto* binding = markup_detail::findBinding(scope_, prefix); binding && binding->uri == uri) return;
    // The current scope may be shared with other elements: this one gets a link of its own.
    markup_detail::retain(scope_);
    // makeScope() takes over a reference, which is why one was added above. The release below
    // drops the node's own, and the old scope lives on as the parent of the new one.
    NamespaceScope* replacement = markup_detail::makeScope(scope_, {{SharedString(prefix), SharedString(uri)}});
    markup_detail::release(scope_);
    scope_ = replacement;
}

// ---- Queries -----------------------------------------------------------------------------------

std::vector<MarkupNodePtr> MarkupNode::childElements() const {
    // Each result holds its own reference, so callers may edit this node's content while going
    // through them.
    std::vector<MarkupNodePtr> children;
    for (const Content& entry : content_)
        if (entry.isNode()) children.push_back(entry.node());
    return children;
}

// Scans in order and returns a pointer into the node's array, which is invalid once the attributes
// are replaced.
MarkupNode::Attribute* MarkupNode::findAttribute(std::string_view key) const noexcept {
    for (std::uint32_t index = 0; index < attributeCount_; ++index)
        if (attributes_[index].key() == key) return &attributes_[index];
    return nullptr;
}

// No value means the attribute is absent; one that is present but empty gives an empty view. The
// view may not outlive a change of the attributes.
std::optional<std::string_view> MarkupNode::attribute(std::string_view key) const noexcept {
    if (const Attribute* found = findAttribute(key)) return found->value();
    return std::nullopt;
}

std::optional<std::string_view> MarkupNode::attributeName(std::string_view key) const noexcept {
    if (const Attribute* found = findAttribute(key)) return found->name();
    return std::nullopt;
}

std::optional<std::string_view> MarkupNode::relationshipAttribute(std::string_view name) const {
    // Compared piece by piece: readers ask for these keys very often.
    auto find = [&](std::string_view uri) -> std::optional<std::string_view> {
        for (const Attribute& attribute : attributes()) {
            std::string_view key = attribute.key();
            // Once the length matches, URI, bar and name together cover every character, so the
            // three tests amount to full equality without building the key: "u|id" has 1 + 1 + 2
            // characters.
            if (key.size() == uri.size() + 1 + name.size() && key.starts_with(uri) && key[uri.size()] == '|' &&
                key.ends_with(name))
                return attribute.value();
        }
        return std::nullopt;
    };
    // The strict URI is tried only after no attribute matched the first one, so the first wins
    // when both are present.
    if (auto value = find(NS::officeDocumentRelationships)) return value;
    return find(NS::strictOfficeDocumentRelationships);
}

// Returns the first match among direct children, or an empty pointer. Leaving out the namespace
// asks for a main one, not for any.
MarkupNodePtr MarkupNode::childNamed(std::string_view name, std::optional<std::string_view> namespaceURI) const {
    for (const Content& entry : content_) {
        const MarkupNode* child = entry.nodePointer();
        if (!child || child->name() != name) continue;
        if (namespaceURI ? child->namespaceURI() == *namespaceURI : inMainNamespace(*child)) return entry.node();
    }
    return {};
}

std::vector<MarkupNodePtr> MarkupNode::childrenNamed(std::string_view name) const {
    std::vector<MarkupNodePtr> children;
    for (const Content& entry : content_) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->name() == name && inMainNamespace(*child)) children.push_back(entry.node());
    }
    return children;
}

// Results come in document order, an element before its own descendants. The search goes on below
// a match, and this node itself is not tested.
std::vector<MarkupNodePtr> MarkupNode::descendantsNamed(std::string_view name,
                                                        std::optional<std::string_view> namespaceURI) const {
    std::vector<MarkupNodePtr> found;
    // Walked with an explicit stack of (element, next content index): trees may be deeper than the call stack.
    std::vector<std::pair<const MarkupNode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [node, index] = stack.back();
        if (index == node->content_.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before the push below, which may reallocate the stack and leave
        // `node` and `index` dangling. `entry` lies in the element's content and stays valid.
        const Content& entry = node->content_[index++];
        const MarkupNode* child = entry.nodePointer();
        if (!child) continue;
        if (child->name() == name &&
            (namespaceURI ? child->namespaceURI() == *namespaceURI : inMainNamespace(*child)))
            found.push_back(entry.node());
        stack.emplace_back(child, 0);
    }
    return found;
}

// Joins the texts at all depths in document order with nothing between them: "x", an element
// holding "y", then "z" give "xyz".
std::string MarkupNode::textContent() const {
    std::string text;
    std::vector<std::pair<const MarkupNode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [node, index] = stack.back();
        if (index == node->content_.size()) {
            stack.pop_back();
            continue;
        }
        const Content& entry = node->content_[index++];
        if (entry.isText())
            text.append(entry.text());
        else
            stack.emplace_back(entry.nodePointer(), 0);
    }
    return text;
}

// Accepts both the ordinary and the strict URI, so callers need not know which kind of document
// they read.
bool MarkupNode::isPresentationML() const noexcept {
    return namespaceURI() == NS::presentationML || namespaceURI() == NS::strictPresentationML;
}

bool MarkupNode::isDrawingML() const noexcept {
    return namespaceURI() == NS::drawingML || namespaceURI() == NS::strictDrawingML;
}

// ---- Mutations ---------------------------------------------------------------------------------

void MarkupNode::replaceAttributes(std::vector<Attribute> attributes) {
    // The new array is complete before the old one goes, so a refused size or a failed allocation
    // leaves the node as it was. An empty list leaves no array at all.
    if (attributes.size() > kMaxAttributes) throw std::length_error("too many attributes");
    Attribute* replacement = nullptr;
    if (!attributes.empty()) {
        replacement = new Attribute[attributes.size()];
        std::move(attributes.begin(), attributes.end(), replacement);
    }
    destroyAttributes();
    attributes_ = replacement;
    attributeCount_ = static_cast<std::uint32_t>(attributes.size());
}

// An absent value removes the attribute, and removing one that is not there does nothing.
// Otherwise the value replaces the old one in the same position or goes to the end, with `name` as
// both key and written name.
void MarkupNode::setAttribute(std::string_view name, std::optional<std::string_view> value) {
    Attribute* existing = findAttribute(name);
    if (!value && !existing) return;
    // Edits a copy. `existing` still points into the node's array, and its distance from the start
    // is the position in the copy as well.
    std::vector<Attribute> list(attributes_, attributes_ + attributeCount_);
    if (!value) {
        list.erase(list.begin() + (existing - attributes_));
    } else {
        Attribute replacement(new AttributeNames(SharedString(name), SharedString(name)), SharedString(*value));
        if (existing)
            list[static_cast<std::size_t>(existing - attributes_)] = std::move(replacement);
        else
            list.push_back(std::move(replacement));
    }
    replaceAttributes(std::move(list));
}

void MarkupNode::setRelationshipAttribute(std::string_view name, std::string_view value, bool strict) {
    std::string_view uri = strict ? NS::strictOfficeDocumentRelationships : NS::officeDocumentRelationships;
    // The key carries the full URI while the written name carries the prefix, so lookups by key do
    // not depend on the prefix in use.
    std::string key = relationshipKey(uri, name);
    Attribute replacement(new AttributeNames(SharedString(key), SharedString("tvr:" + std::string(name))),
                          SharedString(value));
    std::vector<Attribute> list(attributes_, attributes_ + attributeCount_);
    if (Attribute* existing = findAttribute(key))
        list[static_cast<std::size_t>(existing - attributes_)] = std::move(replacement);
    else
        list.push_back(std::move(replacement));
    replaceAttributes(std::move(list));
    // The written name uses this prefix, so it has to resolve to the same URI at this element.
    bindNamespace("tvr", uri);
}

// Replaces the first main-namespace child of that name where it stands, which keeps the order of
// its siblings. `atFront` matters only when there is no such child. The name of `node` itself is
// not compared with `name`.
void MarkupNode::setChild(std::string_view name, MarkupNodePtr node, bool atFront) {
    // A null node means "absent": the matching child is removed.
    for (std::size_t index = 0; index < content_.size(); ++index) {
        const MarkupNode* child = content_[index].nodePointer();
        if (!child || child->name() != name || !inMainNamespace(*child)) continue;
        if (node)
            content_[index] = Content::node(std::move(node));
        else
            content_.erase(index);
        return;
    }
    // There was nothing to remove.
    if (!node) return;
    content_.insert(atFront ? 0 : content_.size(), Content::node(std::move(node)));
}

// Text and elements of other namespaces stay, even when a local name matches.
void MarkupNode::removeChildren(const std::set<std::string, std::less<>>& names) {
    if (names.empty()) return;
    content_.eraseIf([&](const Content& entry) {
        const MarkupNode* child = entry.nodePointer();
        // The set's transparent comparison lets the name be looked up as a view, without making a
        // string for each child.
        return child && inMainNamespace(*child) && names.contains(child->name());
    });
}

void MarkupNode::removeChildren(std::initializer_list<std::string_view> names) {
    std::set<std::string, std::less<>> set;
    for (std::string_view name : names) set.emplace(name);
    removeChildren(set);
}

}  // namespace quillary::slides
