/*
 * Turns the XML of one part into a read-only tree of elements and answers questions about it:
 * children by name, attributes, placeholders, transforms, colours, fills and markup. Parser events
 * drive a builder that keeps a stack of open elements and writes nodes, names and strings into one
 * arena. The shared pointer to the root owns that arena, so the plain pointers and string views
 * the tree hands out last only as long as that pointer or a copy of it. Prefix mappings must reach
 * the builder before the element that declares them, because attribute keys are resolved at the
 * element's start.
 */
#include "presentation/presentation_layout/inheritance_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <unordered_map>

#include "base/async/cancellation.h"
#include "presentation/presentation_model/layout_document.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/alternate_content.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/xml/text_hash.h"
#include "presentation/slide_core/xml/xml_event_reader.h"
#include "presentation/slide_core/xml/xml_reader.h"

namespace quillary::layout {

namespace NS = slides::NS;

namespace inheritance_detail {

// The kind is worked out once per distinct name, so later namespace tests compare one byte instead
// of a URI.
enum NamespaceKind : std::uint8_t { otherNamespace = 0, drawingMLNamespace = 1, presentationMLNamespace = 2 };

// One record stands for each distinct pair of URI and local name, and all nodes with that pair
// point to it. Both views refer to arena memory.
struct ElementName {
    std::string_view local;
    std::string_view uri;
    std::uint8_t kind = otherNamespace;
};

namespace {

// Transitional and strict URIs give the same kind, so lookups by kind work on both variants of the
// format.
std::uint8_t namespaceKind(std::string_view uri) {
    if (uri == NS::drawingML || uri == NS::strictDrawingML) return drawingMLNamespace;
    if (uri == NS::presentationML || uri == NS::strictPresentationML) return presentationMLNamespace;
    return otherNamespace;
}

// The memory of one tree: blocks that grow to 1 MiB, larger requests on their own.
class TreeArena {
public:
    void* allocate(std::size_t bytes) {
        // Rounding up to a multiple of 8 keeps the next allocation aligned for pointers and sizes:
        // 13 bytes become 16. A request for zero bytes still takes 8, so it gets an address of its
        // own.
        bytes = (bytes + 7) & ~std::size_t{7};
        if (bytes == 0) bytes = 8;
        // Requests above 256 KiB get a separate block and leave the cursor alone, so the current
        // block goes on filling afterwards.
        if (bytes > kLargestBlock / 4) {
            blocks_.push_back(std::make_unique<std::byte[]>(bytes));
            return blocks_.back().get();
        }
        if (static_cast<std::size_t>(limit_ - cursor_) < bytes) {
            blocks_.push_back(std::make_unique<std::byte[]>(nextBlock_));
            cursor_ = blocks_.back().get();
            limit_ = cursor_ + nextBlock_;
            nextBlock_ = std::min(kLargestBlock, nextBlock_ * 2);
        }
        void* memory = cursor_;
        cursor_ += bytes;
        return memory;
    }

    // The copy has no terminating zero; its length is held only in the returned view. Empty text
    // takes no memory and comes back as a view with a null pointer.
    std::string_view copy(std::string_view text) {
        if (text.empty()) return {};
        auto* memory = static_cast<char*>(allocate(text.size()));
        std::memcpy(memory, text.data(), text.size());
        return {memory, text.size()};
    }

    // The arena releases raw bytes and runs no destructors, so T must not own anything that needs
    // one.
    template <class T>
    T* make() {
        return new (allocate(sizeof(T))) T();
    }

private:
    static constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* cursor_ = nullptr;
    std::byte* limit_ = nullptr;
    std::size_t nextBlock_ = std::size_t{1} << 12;
};

// The XML reader's hash with its process seed, so that names crafted to collide in one process do not in another.
struct SeededTextHash {
    using is_transparent = void;
    // The seed is read when the hash object is made and stays with its map, so the hashes inside
    // one map agree with each other.
    std::uint64_t seed = slides::textHashSeed();

    std::size_t operator()(std::string_view text) const noexcept {
        return static_cast<std::size_t>(slides::hashBytes(text, seed));
    }
};

// The arena holds the root and all that hangs from it, so the two have to live and die together.
struct TreeStorage {
    TreeArena arena;
    const InheritanceXML* root = nullptr;
};

}  // namespace

// Builds one tree from one run of the reader. Nothing here is reset between runs, so a second
// document needs a new builder.
struct TreeBuilder final : slides::XMLEventHandler {
    explicit TreeBuilder(TreeStorage& storage, std::string_view part)
        : storage(storage), part(part), cancellation(CancellationScope::current()) {}

    // Held by reference: the finished tree outlives the builder, whose stack, maps and buffers are
    // only working state.
    TreeStorage& storage;
    std::string part;
    // Taken from the scope current at construction, then polled at each element start, so a long
    // parse can stop midway.
    CancellationToken cancellation;

    std::int64_t count = 0;
    // Open elements, innermost last; their children wait in `pending` from `childStart` on.
    // Alternate content in a shape tree or a picture keeps no node of its own: the branch taken
    // (as the PPTX reader takes it) leaves its children to the enclosing element, the other
    // branches are skipped, so the tree holds what the model was read from.
    enum class Role { element, alternateContent, takenBranch };
    // An element's children are the entries of `pending` from childStart to the end at the moment
    // it closes. Frames without a node don't use childStart, which is how their children fall to
    // the element around them.
    struct Frame {
        InheritanceXML* node;  // null for alternate content and its taken branch
        std::size_t childStart;
        Role role = Role::element;
        bool taken = false;  // alternate content: a branch was taken
    };
    std::vector<Frame> stack;
    std::size_t skipping = 0;  // depth inside a branch that is not taken
    std::vector<const InheritanceXML*> pending;
    // Direct text of each open element, by depth; the strings keep their capacity.
    std::vector<std::string> texts;
    // Each prefix's URIs, innermost last.
    std::unordered_map<std::string, std::vector<std::string>, SeededTextHash, std::equal_to<>> prefixes;

    // Keyed by URI, a separator and the local name, with the key text stored in the arena because
    // the map holds only a view of it.
    std::unordered_map<std::string_view, const ElementName*, SeededTextHash> elementNames;
    // Maps a text to its arena copy, so names and short white space that recur are stored once.
    std::unordered_map<std::string_view, std::string_view, SeededTextHash> interned;
    // Attribute keys by qualified name under the prefix mappings in scope; emptied when they change.
    std::unordered_map<std::string_view, std::string_view, SeededTextHash> attributeKeys;
    // Shared by elementName and attributeKey to build lookup keys without a new allocation each
    // time. A view of it is good only until the next assign.
    std::string scratch;
    // Collects the attributes of the element being opened; its capacity is reused, and the final
    // list is copied to the arena at its exact size.
    std::vector<InheritanceXML::Attribute> attributes;

    std::string_view intern(std::string_view text) {
        if (text.empty()) return {};
        if (auto found = interned.find(text); found != interned.end()) return found->second;
        std::string_view stored = storage.arena.copy(text);
        interned.emplace(stored, stored);
        return stored;
    }

    // Returns the shared record for a name, creating it on first use.
    const ElementName* elementName(std::string_view local, std::string_view uri) {
        // The separator is a character that XML 1.0 forbids, so two different pairs of URI and
        // local name cannot run together into the same key.
        scratch.assign(uri).push_back('\x01');
        scratch.append(local);
        if (auto found = elementNames.find(scratch); found != elementNames.end()) return found->second;
        auto* name = storage.arena.make<ElementName>();
        name->local = intern(local);
        name->uri = intern(uri);
        name->kind = namespaceKind(uri);
        // scratch still holds the key here, as intern does not touch it.
        elementNames.emplace(storage.arena.copy(scratch), name);
        return name;
    }

    // A prefixed name becomes "uri|local" using the innermost mapping of its prefix, so the prefix
    // chosen by the writer doesn't matter to lookups. With r bound to U, r:id gives "U|id". A name
    // without a prefix, or whose prefix has no mapping, stays as written.
    std::string_view attributeKey(std::string_view qualifiedName) {
        if (auto found = attributeKeys.find(qualifiedName); found != attributeKeys.end()) return found->second;
        std::string_view key = qualifiedName;
        const std::size_t colon = qualifiedName.find(':');
        if (colon != std::string_view::npos && colon > 0 && colon + 1 < qualifiedName.size()) {
            auto mapping = prefixes.find(qualifiedName.substr(0, colon));
            if (mapping != prefixes.end() && !mapping->second.empty()) {
                scratch.assign(mapping->second.back()).push_back('|');
                scratch.append(qualifiedName.substr(colon + 1));
                // From here key looks into scratch, so it must be interned before scratch is used
                // again.
                key = scratch;
            }
        }
        std::string_view stored = intern(key);
        attributeKeys.emplace(intern(qualifiedName), stored);
        return stored;
    }

    // Mappings of one prefix stack up: an inner declaration hides the outer one until its end
    // event pops it. The key cache goes, since the same qualified name may now mean another URI.
    void startPrefixMapping(slides::XMLEventReader&, std::string_view prefix, std::string_view uri) override {
        auto entry = prefixes.find(prefix);
        if (entry == prefixes.end()) entry = prefixes.emplace(std::string(prefix), std::vector<std::string>{}).first;
        entry->second.emplace_back(uri);
        attributeKeys.clear();
    }

    // The entry stays in the map when its last URI is popped, which is why lookups also test for
    // an empty list.
    void endPrefixMapping(slides::XMLEventReader&, std::string_view prefix) override {
        auto entry = prefixes.find(prefix);
        if (entry != prefixes.end() && !entry->second.empty()) entry->second.pop_back();
        attributeKeys.clear();
    }

    void startElement(slides::XMLEventReader&, std::string_view localName, std::string_view namespaceURI,
                      std::string_view, std::span<const slides::XMLEventAttribute> written) override {
        // Elements in skipped branches are counted too, and their depth is added to the stack's
        // below, so content that leaves no node still uses up both limits.
        ++count;
        // A limit wins over a cancellation noticed at the same element.
        if (count > InheritanceXML::maxElements || stack.size() + skipping >= InheritanceXML::maxDepth)
            throw LayoutError::limitExceeded("継承XMLの深さ・要素数");
        if (cancellation.isCancelled()) throw Cancelled();
        // Inside a skipped branch only the nesting is tracked, so that endElement can tell when
        // the branch itself has closed.
        if (skipping > 0) {
            ++skipping;
            return;
        }
        // The root is exempt, as alternate content needs an enclosing element to receive its
        // children.
        if (!stack.empty() && alternateContentStep(localName, namespaceURI, written)) return;

        attributes.clear();
        for (const slides::XMLEventAttribute& attribute : written) {
            std::string_view key = attributeKey(attribute.qualifiedName);
            // Two prefixes may be bound to one URI, so different qualified names can give the same
            // key. The later value then replaces the earlier one in its place, which keeps keys
            // unique within a node.
            auto same = std::find_if(attributes.begin(), attributes.end(),
                                     [&](const InheritanceXML::Attribute& kept) { return kept.key == key; });
            std::string_view value = storage.arena.copy(attribute.value);
            if (same != attributes.end())
                same->value = value;
            else
                attributes.push_back({key, value});
        }

        auto* node = new (storage.arena.allocate(sizeof(InheritanceXML))) InheritanceXML();
        node->names_ = elementName(localName, namespaceURI);
        if (!attributes.empty()) {
            auto* array = static_cast<InheritanceXML::Attribute*>(
                storage.arena.allocate(attributes.size() * sizeof(InheritanceXML::Attribute)));
            std::copy(attributes.begin(), attributes.end(), array);
            node->attributes_ = array;
            node->attributeCount_ = static_cast<std::uint32_t>(attributes.size());
        }
        // The root has no parent to collect it, so it goes to the storage and not into `pending`.
        if (stack.empty()) {
            storage.root = node;
        } else {
            pending.push_back(node);
        }
        // childStart is taken after the node was pushed, so the node belongs to its parent's range
        // and its own children start behind it. For root > A > B, A gets 1 and B gets 2; when A
        // closes, 2 - 1 = 1 child is moved out and `pending` shrinks back to A alone.
        stack.push_back({node, pending.size()});
        // Slots are only added, and the one for this depth is cleared because an earlier sibling
        // may have left its text there.
        if (texts.size() < stack.size()) texts.resize(stack.size());
        texts[stack.size() - 1].clear();
    }

    // Handles the element when alternate content decides about it: true when it was opened as a
    // frame without a node or is skipped.
    bool alternateContentStep(std::string_view localName, std::string_view namespaceURI,
                              std::span<const slides::XMLEventAttribute> written) {
        Frame& parent = stack.back();
        const bool compatibility = namespaceURI == slides::markupCompatibilityNamespace;
        // Directly inside alternate content, a child is either the branch taken or skipped whole.
        // The first Choice accepted wins in document order, and a Fallback is taken only if no
        // branch was taken before it.
        if (parent.role == Role::alternateContent) {
            bool take = false;
            if (compatibility && !parent.taken && localName == "Choice") {
                std::string_view required;
                for (const slides::XMLEventAttribute& attribute : written) {
                    if (attribute.namespaceURI.empty() && attribute.localName == "Requires") required = attribute.value;
                }
                // The prefixes listed in Requires mean nothing by themselves, so the callback
                // resolves them with the mappings in scope at this element.
                take = slides::isInterpretedChoice(required,
                                                   [&](std::string_view prefix) -> std::optional<std::string_view> {
                                                       auto mapping = prefixes.find(prefix);
                                                       if (mapping == prefixes.end() || mapping->second.empty())
                                                           return std::nullopt;
                                                       return std::string_view(mapping->second.back());
                                                   });
            } else if (compatibility && !parent.taken && localName == "Fallback") {
                take = true;
            }
            if (!take) {
                // The skipped branch counts as depth 1 and gets no frame; its own end event brings
                // the count back to 0.
                skipping = 1;
                return true;
            }
            // Must be set before the push below, which may move the stack's memory and leave
            // `parent` dangling.
            parent.taken = true;
            stack.push_back({nullptr, pending.size(), Role::takenBranch});
            return true;
        }
        if (!compatibility || localName != "AlternateContent") return false;
        // Only where the reader takes a branch: among shapes and in pictures.
        const InheritanceXML* owner = nullptr;
        // Frames without a node are passed over, so alternate content nested in a taken branch is
        // judged by the same enclosing element as the outer one.
        for (auto it = stack.rbegin(); it != stack.rend() && !owner; ++it) owner = it->node;
        const std::string_view ownerName = owner ? owner->name() : std::string_view();
        // Elsewhere the element is kept as an ordinary node, with all of its Choice and Fallback
        // children below it.
        if (!owner || !owner->inPresentationML() ||
            (ownerName != "spTree" && ownerName != "grpSp" && ownerName != "pic"))
            return false;
        stack.push_back({nullptr, pending.size(), Role::alternateContent});
        return true;
    }

    // Closes whatever startElement opened, in the same three cases: a skipped element, a frame
    // without a node, or a real node whose children and text are now complete.
    void endElement(slides::XMLEventReader&) override {
        if (skipping > 0) {
            --skipping;
            return;
        }
        if (stack.empty()) return;
        // `pending` is left as it is, so the children of a taken branch stay in line, in document
        // order, for the enclosing element.
        if (!stack.back().node) {
            stack.pop_back();
            return;
        }
        const Frame frame = stack.back();
        InheritanceXML* node = frame.node;
        const std::size_t childCount = pending.size() - frame.childStart;
        if (childCount > 0) {
            auto* array = static_cast<const InheritanceXML**>(
                storage.arena.allocate(childCount * sizeof(const InheritanceXML*)));
            // The children are copied to an array of exact size in the arena, then dropped from
            // `pending`, whose end is again where the parent expects its next child.
            std::copy(pending.begin() + static_cast<std::ptrdiff_t>(frame.childStart), pending.end(), array);
            node->children_ = array;
            node->childCount_ = static_cast<std::uint32_t>(childCount);
            pending.resize(frame.childStart);
        }
        // All direct text of the element has been joined in one string, so its position between
        // children is lost: a<b/>c is stored as "ac".
        std::string& text = texts[stack.size() - 1];
        if (!text.empty()) {
            // Layout white space between children repeats throughout a part.
            std::string_view stored = text.size() <= 16 && text.find_first_not_of(" \t\r\n") == std::string::npos
                                          ? intern(text)
                                          : storage.arena.copy(text);
            node->text_ = stored.data();
            node->textSize_ = static_cast<std::uint32_t>(stored.size());
        }
        stack.pop_back();
    }

    // Text directly inside alternate content or its taken branch is dropped, as those frames have
    // no node to hold it.
    void characters(slides::XMLEventReader&, std::string_view text) override {
        if (skipping == 0 && !stack.empty() && stack.back().node) texts[stack.size() - 1].append(text);
    }

    void cdata(slides::XMLEventReader&, std::string_view text) override {
        if (skipping == 0 && !stack.empty() && stack.back().node) texts[stack.size() - 1].append(text);
    }
};

}  // namespace inheritance_detail

using inheritance_detail::ElementName;

// Returns a complete tree or throws; a partly built one is not handed out. The check for a DTD or
// entities runs on the raw bytes, before the reader sees them.
std::shared_ptr<const InheritanceXML> InheritanceXML::parse(ByteView data, std::string_view part) {
    checkCancellation();
    if (slides::containsForbiddenDeclaration(data))
        throw slides::SlideError::invalidXML(std::string(part), "DTD / ENTITYは禁止です");
    auto storage = std::make_shared<inheritance_detail::TreeStorage>();
    {
        inheritance_detail::TreeBuilder builder(*storage, part);
        slides::XMLEventReader reader;
        bool completed = false;
        // The failure is kept rather than thrown on at once, so that the cancellation check can
        // run first.
        std::exception_ptr failure;
        try {
            completed = reader.run(data, part, builder);
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancellation wins over a parse error.
        checkCancellation();
        if (failure) std::rethrow_exception(failure);
        // Covers input that ended early without an exception: elements still open, or no root at
        // all.
        if (!completed || !builder.stack.empty() || !storage->root)
            throw slides::SlideError::invalidXML(std::string(part), "不完全なXML");
    }
    const InheritanceXML* root = storage->root;
    // The returned pointer shares ownership of the whole storage while pointing at the root.
    // Pointers to inner nodes own nothing, so a caller must hold on to this one while using them.
    return std::shared_ptr<const InheritanceXML>(std::move(storage), root);
}

std::string_view InheritanceXML::name() const { return names_->local; }
std::string_view InheritanceXML::namespaceURI() const { return names_->uri; }

bool InheritanceXML::inDrawingNamespaces() const { return names_->kind != inheritance_detail::otherNamespace; }
bool InheritanceXML::inDrawingML() const { return names_->kind == inheritance_detail::drawingMLNamespace; }
bool InheritanceXML::inPresentationML() const { return names_->kind == inheritance_detail::presentationMLNamespace; }

// Gives the first match in document order, or null. DrawingML and PresentationML both qualify, so
// a caller that needs one of them must check the result; elements of other namespaces are passed
// over even if the local name fits.
const InheritanceXML* InheritanceXML::child(std::string_view localName) const {
    for (const InheritanceXML* candidate : children()) {
        if (candidate->inDrawingNamespaces() && candidate->name() == localName) return candidate;
    }
    return nullptr;
}

std::vector<const InheritanceXML*> InheritanceXML::childrenNamed(std::string_view localName) const {
    std::vector<const InheritanceXML*> found;
    for (const InheritanceXML* candidate : children()) {
        if (candidate->inDrawingNamespaces() && candidate->name() == localName) found.push_back(candidate);
    }
    return found;
}

// The key must have the form attributeKey produces: the plain name for an unprefixed attribute,
// "uri|local" for a prefixed one.
std::optional<std::string_view> InheritanceXML::attribute(std::string_view key) const {
    for (const Attribute& attribute : attributes()) {
        if (attribute.key == key) return attribute.value;
    }
    return std::nullopt;
}

std::optional<double> inheritanceNumber(std::string_view text) {
    // Foundation-style reading: an optional sign, and the whole text must be the number.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars leaves value unchanged in this case but still sets `end` behind the number,
    // so the check for trailing text below applies here as well. "1e999" gives infinity.
    if (error == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtod gives them.
        std::string copy(text);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    // Rejects text with something after the number, such as "12pt" or "5 ".
    if (end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads a share written either in 100,000ths or as a percentage: "50000" and "50%" both give 0.5.
// Infinity and NaN, which inheritanceNumber lets through, are refused here. The result is not
// clamped, so "150%" gives 1.5.
std::optional<double> inheritanceFraction(std::string_view text) {
    double divisor = 100'000;
    if (!text.empty() && text.back() == '%') {
        text.remove_suffix(1);
        divisor = 100;
    }
    std::optional<double> number = inheritanceNumber(text);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return *number / divisor;
}

std::optional<double> InheritanceXML::numberAttribute(std::string_view key) const {
    std::optional<std::string_view> text = attribute(key);
    if (!text) return std::nullopt;
    return inheritanceNumber(*text);
}

// A missing attribute and an unknown word both give nullopt, so the caller picks the default. The
// comparison is case-sensitive: "True" is not recognised.
std::optional<bool> InheritanceXML::boolAttribute(std::string_view key) const {
    std::optional<std::string_view> text = attribute(key);
    if (!text) return std::nullopt;
    if (*text == "1" || *text == "true" || *text == "on") return true;
    if (*text == "0" || *text == "false" || *text == "off") return false;
    return std::nullopt;
}

// Tries the transitional relationships namespace first and the strict one second, building the
// same "uri|local" keys the parser stored.
std::optional<std::string_view> InheritanceXML::relationshipAttribute(std::string_view localName) const {
    std::string key;
    key.append(NS::officeDocumentRelationships).append("|").append(localName);
    if (auto value = attribute(key)) return value;
    key.clear();
    key.append(NS::strictOfficeDocumentRelationships).append("|").append(localName);
    return attribute(key);
}

namespace {

// The container's name varies with the shape type, for example nvSpPr or nvPicPr, so matching the
// start of the name serves them all.
const InheritanceXML* firstPresentationNonVisualChild(const InheritanceXML& element) {
    for (const InheritanceXML* candidate : element.children()) {
        if (candidate->inPresentationML() && candidate->name().starts_with("nv")) return candidate;
    }
    return nullptr;
}

}  // namespace

// The ID is returned as written, not as a number. A missing step on the way down to cNvPr gives
// nullopt.
std::optional<std::string_view> InheritanceXML::shapeID() const {
    const InheritanceXML* properties = firstPresentationNonVisualChild(*this);
    if (!properties) return std::nullopt;
    const InheritanceXML* common = properties->child("cNvPr");
    if (!common) return std::nullopt;
    return common->attribute("id");
}

// Null means that the shape has no ph element, or lacks the non-visual properties that would hold
// it.
const InheritanceXML* InheritanceXML::placeholderElement() const {
    const InheritanceXML* properties = firstPresentationNonVisualChild(*this);
    if (!properties) return nullptr;
    const InheritanceXML* application = properties->child("nvPr");
    return application ? application->child("ph") : nullptr;
}

// Lists the shapes in document order, leaving out the tree's own group properties. Shapes from a
// taken alternate branch appear in their place, as the parser left no wrapper around them. Other
// children are returned whatever their namespace, so callers must test the names.
std::vector<const InheritanceXML*> InheritanceXML::shapeTreeElements() const {
    std::vector<const InheritanceXML*> elements;
    const InheritanceXML* commonSlide = child("cSld");
    const InheritanceXML* tree = commonSlide ? commonSlide->child("spTree") : nullptr;
    if (!tree) return elements;
    for (const InheritanceXML* candidate : tree->children()) {
        if (candidate->name() == "nvGrpSpPr" || candidate->name() == "grpSpPr") continue;
        elements.push_back(candidate);
    }
    return elements;
}

// Shapes and pictures keep the transform in spPr and groups in grpSpPr, while a graphic frame has
// it as a direct child. The direct child is also tried when the properties exist but hold no xfrm.
const InheritanceXML* InheritanceXML::transformElement() const {
    const InheritanceXML* properties = child("spPr");
    if (!properties) properties = child("grpSpPr");
    if (properties) {
        if (const InheritanceXML* transform = properties->child("xfrm")) return transform;
    }
    return child("xfrm");
}

std::map<std::string, std::string> InheritanceXML::attributeDictionary() const {
    std::map<std::string, std::string> dictionary;
    for (const Attribute& attribute : attributes()) dictionary[std::string(attribute.key)] = attribute.value;
    return dictionary;
}

// ---- Colours and fills ------------------------------------------------------------------------------

namespace {

// Tabs and line breaks become character references, because a parser would otherwise normalise
// them to spaces in an attribute value.
void appendEscapedMarkup(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// The default namespace is declared where it changes from the parent's (`inherited`).
void appendElementMarkup(std::string& out, const InheritanceXML& element, std::string_view inherited) {
    out += '<';
    out += element.name();
    if (element.namespaceURI() != inherited) {
        out += " xmlns=\"";
        appendEscapedMarkup(out, element.namespaceURI());
        out += '"';
    }
    // Original prefixes are not kept in the tree, so each namespaced attribute declares a fresh
    // one on its own element. The key "U|id" is written as xmlns:q0="U" q0:id="...", the next one
    // uses q1, and numbering restarts at q0 for each element.
    int prefixes = 0;
    for (const InheritanceXML::Attribute& attribute : element.attributes()) {
        // The last bar is the separator: a URI might contain one, but a local name cannot.
        const std::size_t bar = attribute.key.rfind('|');
        out += ' ';
        if (bar == std::string_view::npos) {
            out += attribute.key;
        } else {
            const std::string prefix = "q" + std::to_string(prefixes++);
            out += "xmlns:" + prefix + "=\"";
            appendEscapedMarkup(out, attribute.key.substr(0, bar));
            out += "\" " + prefix + ":";
            out += attribute.key.substr(bar + 1);
        }
        out += "=\"";
        appendEscapedMarkup(out, attribute.value);
        out += '"';
    }
    if (element.text().empty() && element.children().empty()) {
        out += "/>";
        return;
    }
    out += '>';
    // The joined text is written ahead of the children, so mixed content does not keep its
    // original order. Recursion depth is bounded by the parser's depth limit.
    appendEscapedMarkup(out, element.text());
    for (const InheritanceXML* child : element.children()) appendElementMarkup(out, *child, element.namespaceURI());
    out += "</";
    out += element.name();
    out += '>';
}

}  // namespace

std::string InheritanceXML::markup() const {
    std::string out;
    appendElementMarkup(out, *this, "");
    return out;
}

// Takes an element that contains a colour, such as solidFill, not the colour element itself. Only
// the first recognised DrawingML child counts; nullopt means there is none or it lacks the values
// it needs.
std::optional<slides::Color> InheritanceXML::color(const InheritanceXML* element) {
    using slides::Color;
    using slides::ColorBase;
    if (!element) return std::nullopt;
    static constexpr std::string_view colorNames[] = {"srgbClr", "schemeClr", "sysClr",
                                                      "scrgbClr", "hslClr", "prstClr"};
    const InheritanceXML* colorChild = nullptr;
    for (const InheritanceXML* candidate : element->children()) {
        if (!candidate->inDrawingML()) continue;
        if (std::find(std::begin(colorNames), std::end(colorNames), candidate->name()) != std::end(colorNames)) {
            colorChild = candidate;
            break;
        }
    }
    if (!colorChild) return std::nullopt;

    const std::string_view name = colorChild->name();
    std::optional<ColorBase> base;
    auto fraction = [&](std::string_view key) -> std::optional<double> {
        std::optional<std::string_view> text = colorChild->attribute(key);
        return text ? inheritanceFraction(*text) : std::nullopt;
    };
    // Each branch needs both the right name and its values. The lookups run before the name is
    // tested, so a value being present does not show which type of colour it is.
    if (auto value = colorChild->attribute("val"); name == "schemeClr" && value) {
        base = ColorBase::scheme(std::string(*value));
    } else if (name == "sysClr") {
        // sysClr is accepted even without val; lastClr, if present, goes along as the fallback.
        std::optional<std::string> fallback;
        if (auto last = colorChild->attribute("lastClr")) fallback = std::string(*last);
        base = ColorBase::system(std::string(colorChild->attribute("val").value_or("")), std::move(fallback));
    } else if (auto red = fraction("r"), green = fraction("g"), blue = fraction("b");
               name == "scrgbClr" && red && green && blue) {
        base = ColorBase::scRGB(*red, *green, *blue);
    } else if (auto hue = colorChild->numberAttribute("hue"), saturation = fraction("sat"),
               luminance = fraction("lum");
               name == "hslClr" && hue && saturation && luminance) {
        // Hue is stored in 60,000ths of a degree, so 10800000 becomes 180. Saturation and
        // luminance go through the fraction reader, so "50000" becomes 0.5.
        base = ColorBase::hsl(*hue / 60'000, *saturation, *luminance);
    } else if (auto preset = colorChild->attribute("val"); name == "prstClr" && preset) {
        base = ColorBase::preset(std::string(*preset));
    } else if (auto hex = colorChild->attribute("val")) {
        base = ColorBase::sRGB(std::string(*hex));
    } else {
        return std::nullopt;
    }

    // All children of the colour element are kept as transforms in document order, since applying
    // them in another order can give a different colour. The value stays text, and is absent if
    // the transform has no val.
    std::vector<slides::ColorTransform> transforms;
    for (const InheritanceXML* transform : colorChild->children()) {
        std::optional<std::string> value;
        if (auto text = transform->attribute("val")) value = std::string(*text);
        transforms.push_back({std::string(transform->name()), std::move(value), std::string(transform->namespaceURI())});
    }
    // With no transforms, plain RGB and theme colours take the simpler forms; the other types keep
    // the full value even then. base is set at this point, because the chain above returned
    // otherwise.
    if (transforms.empty()) {
        if (auto* srgb = std::get_if<ColorBase::SRGB>(&base->content)) return Color::rgb(srgb->hex);
        if (auto* scheme = std::get_if<ColorBase::Scheme>(&base->content)) return Color::theme(scheme->name);
    }
    return Color::value(slides::ColorValue{std::move(*base), std::move(transforms)});
}

// Tells whether a fill is stated, not whether something is painted: noFill and grpFill count as
// well. Only direct children are examined, and a null element gives false.
bool InheritanceXML::hasFill(const InheritanceXML* element) {
    if (!element) return false;
    static constexpr std::string_view fillNames[] = {"solidFill", "noFill", "gradFill",
                                                     "blipFill", "pattFill", "grpFill"};
    for (const InheritanceXML* candidate : element->children()) {
        if (candidate->inDrawingML() &&
            std::find(std::begin(fillNames), std::end(fillNames), candidate->name()) != std::end(fillNames)) {
            return true;
        }
    }
    return false;
}

}  // namespace quillary::layout
