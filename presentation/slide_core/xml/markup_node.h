#pragma once

// The element tree of one XML part. A part may hold millions of elements, so a node is kept
// small: names, namespaces and short values are shared immutable strings, the namespace
// bindings in scope are shared between every element that sees the same ones, and attributes
// sit in one compact array. Nodes are reference counted and handed on by pointer: a subtree
// given to someone else is shared, not copied. A tree has no locking of its own.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "presentation/slide_core/package_limits.h"

namespace quillary::slides {

class MarkupNode;

namespace markup_detail {
class NodeArena;
struct StringRep;
struct NamespaceScope;
struct ElementNames;
struct AttributeNames;
StringRep* retain(StringRep* rep) noexcept;
void release(StringRep* rep) noexcept;
std::string_view view(const StringRep* rep) noexcept;
void retain(NamespaceScope* scope) noexcept;
void release(NamespaceScope* scope) noexcept;
void retain(const AttributeNames* names) noexcept;
void release(const AttributeNames* names) noexcept;
std::string_view key(const AttributeNames* names) noexcept;
std::string_view writtenName(const AttributeNames* names) noexcept;
class TreeBuilder;
}  // namespace markup_detail

// An immutable, reference-counted string. Copies share one allocation; the empty string needs none.
class SharedString {
public:
    SharedString() noexcept = default;
    explicit SharedString(std::string_view text);
    SharedString(const SharedString& other) noexcept : rep_(markup_detail::retain(other.rep_)) {}
    SharedString(SharedString&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    SharedString& operator=(const SharedString& other) noexcept {
        SharedString copy(other);
        std::swap(rep_, copy.rep_);
        return *this;
    }
    SharedString& operator=(SharedString&& other) noexcept {
        std::swap(rep_, other.rep_);
        return *this;
    }
    ~SharedString() { markup_detail::release(rep_); }

    std::string_view view() const noexcept { return markup_detail::view(rep_); }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: read like a string
    std::string str() const { return std::string(view()); }
    bool empty() const noexcept { return view().empty(); }

    friend bool operator==(const SharedString& a, const SharedString& b) noexcept {
        return a.rep_ == b.rep_ || a.view() == b.view();
    }
    friend bool operator==(const SharedString& a, std::string_view b) noexcept { return a.view() == b; }

private:
    friend class markup_detail::TreeBuilder;
    explicit SharedString(markup_detail::StringRep* adopted) noexcept : rep_(adopted) {}
    markup_detail::StringRep* rep_ = nullptr;
};

// Shared ownership of a node, like std::shared_ptr but with the count inside the node (8 bytes
// per reference). Releasing the last reference to a deep tree frees it without recursion.
class MarkupNodePtr {
public:
    MarkupNodePtr() noexcept = default;
    MarkupNodePtr(std::nullptr_t) noexcept {}  // NOLINT: absent node
    MarkupNodePtr(const MarkupNodePtr& other) noexcept;
    MarkupNodePtr(MarkupNodePtr&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
    MarkupNodePtr& operator=(const MarkupNodePtr& other) noexcept {
        MarkupNodePtr copy(other);
        std::swap(node_, copy.node_);
        return *this;
    }
    MarkupNodePtr& operator=(MarkupNodePtr&& other) noexcept {
        std::swap(node_, other.node_);
        return *this;
    }
    ~MarkupNodePtr();

    MarkupNode* get() const noexcept { return node_; }
    MarkupNode* operator->() const noexcept { return node_; }
    MarkupNode& operator*() const noexcept { return *node_; }
    explicit operator bool() const noexcept { return node_ != nullptr; }
    friend bool operator==(const MarkupNodePtr& a, const MarkupNodePtr& b) noexcept { return a.node_ == b.node_; }
    friend bool operator==(const MarkupNodePtr& a, std::nullptr_t) noexcept { return a.node_ == nullptr; }

private:
    friend class MarkupNode;
    friend class markup_detail::TreeBuilder;
    explicit MarkupNodePtr(MarkupNode* adopted) noexcept : node_(adopted) {}
    MarkupNode* node_ = nullptr;
};

class MarkupNode {
public:
    // One attribute: its key (the name as written when unprefixed, else namespace URI, "|" and
    // local name), its name as written (used when writing) and its value.
    class Attribute {
    public:
        Attribute() noexcept = default;
        Attribute(const Attribute& other) noexcept : names_(other.names_), value_(other.value_) {
            markup_detail::retain(names_);
        }
        Attribute(Attribute&& other) noexcept
            : names_(std::exchange(other.names_, nullptr)), value_(std::move(other.value_)) {}
        Attribute& operator=(Attribute other) noexcept {
            std::swap(names_, other.names_);
            std::swap(value_, other.value_);
            return *this;
        }
        ~Attribute() { markup_detail::release(names_); }

        std::string_view key() const noexcept { return markup_detail::key(names_); }
        std::string_view name() const noexcept { return markup_detail::writtenName(names_); }
        std::string_view value() const noexcept { return value_.view(); }

    private:
        friend class MarkupNode;
        friend class markup_detail::TreeBuilder;
        Attribute(const markup_detail::AttributeNames* adoptedNames, SharedString value) noexcept
            : names_(adoptedNames), value_(std::move(value)) {}
        // Key and written name together, shared by every attribute written the same way.
        const markup_detail::AttributeNames* names_ = nullptr;
        SharedString value_;
    };

    struct NamespaceBinding {
        SharedString prefix;  // empty for the default namespace
        SharedString uri;
    };

    // One entry of an element's content: a run of character data or a child element.
    class Content {
    public:
        static Content text(std::string_view text) { return Content(SharedString(text)); }
        static Content text(SharedString text) { return Content(std::move(text)); }
        // Fails with std::invalid_argument for a null node.
        static Content node(MarkupNodePtr node);

        Content(const Content& other) noexcept;
        Content(Content&& other) noexcept : bits_(std::exchange(other.bits_, kEmptyText)) {}
        Content& operator=(const Content& other) noexcept {
            Content copy(other);
            std::swap(bits_, copy.bits_);
            return *this;
        }
        Content& operator=(Content&& other) noexcept {
            std::swap(bits_, other.bits_);
            return *this;
        }
        ~Content();

        bool isText() const noexcept { return (bits_ & 1U) != 0; }
        bool isNode() const noexcept { return !isText(); }
        // The run's text; empty for an element.
        std::string_view text() const noexcept;
        // The element; null for a text run.
        MarkupNodePtr node() const noexcept;
        // The element without taking a reference; null for a text run.
        MarkupNode* nodePointer() const noexcept { return isText() ? nullptr : reinterpret_cast<MarkupNode*>(bits_); }

    private:
        friend class MarkupNode;
        friend class ContentList;
        friend class markup_detail::TreeBuilder;
        static constexpr std::uintptr_t kEmptyText = 1;
        explicit Content(SharedString text) noexcept;
        explicit Content(MarkupNodePtr node) noexcept;
        Content() noexcept = default;
        // Low bit set: a text (string rep, or none for the empty text); clear: a node. Inside a
        // ContentList the word may also be 0 (no entries) or, with bit 1 set, its entry block.
        std::uintptr_t bits_ = kEmptyText;
    };

    // The content of an element, in document order. Takes one word in the element: a single
    // entry is held in place (most elements have one child or one run of text), more live in
    // one exactly sized block.
    class ContentList {
    public:
        ContentList() noexcept { word_.bits_ = 0; }
        ContentList(const ContentList&) = delete;
        ContentList& operator=(const ContentList&) = delete;
        ~ContentList() { clear(); }

        std::size_t size() const noexcept;
        bool empty() const noexcept { return word_.bits_ == 0; }
        const Content* begin() const noexcept;
        const Content* end() const noexcept { return begin() + size(); }
        Content* begin() noexcept { return const_cast<Content*>(std::as_const(*this).begin()); }
        Content* end() noexcept { return begin() + size(); }
        const Content& operator[](std::size_t index) const noexcept { return begin()[index]; }
        Content& operator[](std::size_t index) noexcept { return begin()[index]; }
        const Content& front() const noexcept { return *begin(); }
        const Content& back() const noexcept { return end()[-1]; }

        void push_back(Content entry) { insert(size(), std::move(entry)); }
        // Inserts before the entry at `index` (at the end when it equals size()).
        void insert(std::size_t index, Content entry);
        void erase(std::size_t index);
        void clear() noexcept;
        // Removes every entry the predicate holds for; the others keep their order.
        template <class Predicate>
        std::size_t eraseIf(Predicate&& predicate) {
            std::vector<char> remove(size());
            bool any = false;
            for (std::size_t index = 0; index < remove.size(); ++index)
                any |= (remove[index] = predicate(std::as_const(*this)[index]) ? 1 : 0) != 0;
            return any ? compact(remove) : 0;
        }

    private:
        friend class MarkupNode;
        friend class markup_detail::TreeBuilder;
        struct Block;
        static constexpr std::uintptr_t kBlockTag = 2;
        bool holdsBlock() const noexcept { return (word_.bits_ & kBlockTag) != 0; }
        Block* block() const noexcept { return reinterpret_cast<Block*>(word_.bits_ & ~kBlockTag); }
        // Takes over `count` entries (moved from) as the whole content; the list must be empty.
        // A block is taken from `arena` when one is given and it fits.
        void adopt(Content* entries, std::size_t count, markup_detail::NodeArena* arena = nullptr);
        std::size_t compact(const std::vector<char>& remove);

        Content word_;
    };

    using StringPairs = std::vector<std::pair<std::string, std::string>>;

    // A new element with empty content. `attributes` are key/value pairs in document order (a
    // repeated key keeps its first place and takes the last value); `attributeNames` maps keys
    // to their names as written (a key without one is written as the key itself); `namespaces`
    // maps prefixes (the empty prefix for the default namespace) to URIs.
    static MarkupNodePtr make(std::string_view name, std::string_view namespaceURI, std::string_view qualifiedName,
                              const StringPairs& attributes = {}, const StringPairs& attributeNames = {},
                              const StringPairs& namespaces = {});

    MarkupNode(const MarkupNode&) = delete;
    MarkupNode& operator=(const MarkupNode&) = delete;

    // ---- Reading -------------------------------------------------------------------------

    // The document element of one XML part. Documents with a DTD, an entity declaration or a
    // processing instruction are refused, and the limits' depth and element budgets hold while
    // the tree grows. Fails with SlideError, or Cancelled when the task is cancelled.
    static MarkupNodePtr parse(ByteView data, std::string_view part,
                               const PackageLimits& limits = PackageLimits::standard());
    // One element given as text, with the prefixes a, p and r bound to DrawingML, PresentationML
    // and relationships (Strict URIs when `strict`). Not exactly one element: invalidModel.
    static MarkupNodePtr parseFragment(std::string_view xml, bool strict);

    // ---- Fields --------------------------------------------------------------------------

    std::string_view name() const noexcept;
    // Empty when the element is in no namespace.
    std::string_view namespaceURI() const noexcept;
    std::string_view qualifiedName() const noexcept;
    void setQualifiedName(std::string_view qualifiedName);

    // In document order.
    std::span<const Attribute> attributes() const noexcept { return {attributes_, attributeCount_}; }
    // Every binding in scope where the element starts, inherited ones included, by prefix.
    std::span<const NamespaceBinding> namespaces() const;
    std::optional<std::string_view> namespaceForPrefix(std::string_view prefix) const;
    // Binds (or rebinds) a prefix on this element only.
    void bindNamespace(std::string_view prefix, std::string_view uri);

    // Children in document order.
    const ContentList& content() const noexcept { return content_; }
    ContentList& content() noexcept { return content_; }
    void appendChild(MarkupNodePtr child) { content_.push_back(Content::node(std::move(child))); }
    void appendText(std::string_view text) { content_.push_back(Content::text(text)); }

    // ---- Queries -------------------------------------------------------------------------

    std::vector<MarkupNodePtr> childElements() const;
    // The value under a key: unprefixed attributes by name, prefixed ones by their full key.
    std::optional<std::string_view> attribute(std::string_view key) const noexcept;
    // The name as written under a key (the key itself when none was recorded).
    std::optional<std::string_view> attributeName(std::string_view key) const noexcept;
    // The relationships-namespace attribute with that local name, Transitional before Strict.
    std::optional<std::string_view> relationshipAttribute(std::string_view name) const;
    // The first element child with that local name, in the given namespace exactly or, when
    // none is given, in a main namespace (PresentationML or DrawingML, Transitional or Strict).
    MarkupNodePtr childNamed(std::string_view name, std::optional<std::string_view> namespaceURI = std::nullopt) const;
    std::vector<MarkupNodePtr> childrenNamed(std::string_view name) const;
    // Every matching element below this one, depth first, an element before its descendants.
    std::vector<MarkupNodePtr> descendantsNamed(std::string_view name,
                                                std::optional<std::string_view> namespaceURI = std::nullopt) const;
    std::string textContent() const;
    bool isPresentationML() const noexcept;
    bool isDrawingML() const noexcept;

    // ---- Mutations -----------------------------------------------------------------------

    // Stores the value under the key `name`, written as `name`; an absent value removes it.
    void setAttribute(std::string_view name, std::optional<std::string_view> value);
    // Stores a relationships-namespace attribute, written with the prefix "tvr", and binds that
    // prefix so that the element declares it when written.
    void setRelationshipAttribute(std::string_view name, std::string_view value, bool strict);
    // Replaces (or, with a null node, removes) the first element child of that name in a main
    // namespace; without one, a given node is inserted first or last.
    void setChild(std::string_view name, MarkupNodePtr node, bool atFront);
    // Removes every element child in a main namespace whose name is in the set.
    void removeChildren(const std::set<std::string, std::less<>>& names);
    void removeChildren(std::initializer_list<std::string_view> names);

    // ---- Writing -------------------------------------------------------------------------

    // The element and its subtree as XML text: bindings declared only where new, declarations
    // and attributes sorted, no self-closing tags, no XML declaration.
    std::string xmlString() const;

private:
    friend class MarkupNodePtr;
    friend class markup_detail::TreeBuilder;
    MarkupNode() = default;
    ~MarkupNode();
    static void destroy(MarkupNode* node) noexcept;
    // Runs the destructor and gives the memory back: to the heap, or to the node's arena.
    static void free(MarkupNode* node, markup_detail::NodeArena*& arena, std::uint64_t& arenaNodes) noexcept;
    void destroyAttributes() noexcept;
    void retain() const noexcept { references_.fetch_add(1, std::memory_order_relaxed); }
    Attribute* findAttribute(std::string_view key) const noexcept;
    void replaceAttributes(std::vector<Attribute> attributes);

    static constexpr std::size_t kMaxAttributes = (std::size_t{1} << 30) - 1;

    mutable std::atomic<std::uint32_t> references_{1};
    std::uint32_t attributeCount_ : 30 = 0;
    // Parsed nodes and their attribute arrays live in the parse's arena (markup_internal.h).
    std::uint32_t inArena_ : 1 = 0;
    std::uint32_t attributesInArena_ : 1 = 0;
    // Local name, namespace and qualified name together, shared by every element written alike.
    markup_detail::ElementNames* names_ = nullptr;
    markup_detail::NamespaceScope* scope_ = nullptr;
    Attribute* attributes_ = nullptr;
    ContentList content_;
};

// The text with "&", "<", double quote, ">" and carriage return replaced by entity and
// character references. Line feeds and tabs stay as they are: use it for character data.
std::string xmlEscaped(std::string_view text);
// xmlEscaped, with line feeds and tabs also written as character references, so that a value
// read back keeps them (an attribute value's white space is otherwise normalised to blanks).
std::string xmlAttributeEscaped(std::string_view text);

}  // namespace quillary::slides
