#include "presentation/slide_core/xml/xml_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/async/cancellation.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_core/xml/markup_internal.h"
#include "presentation/slide_core/xml/markup_node.h"
#include "presentation/slide_core/xml/namespaces.h"
#include "presentation/slide_core/xml/package_xml_policy.h"
#include "presentation/slide_core/xml/text_hash.h"

namespace quillary::slides {

namespace {

using markup_detail::NamespaceScope;
using markup_detail::StringRep;
using markup_detail::TreeBuilder;

// ---- The forbidden-declaration scan --------------------------------------------------------------

struct Needle {
    std::string bytes;
    std::size_t bracket = 0;  // where "<" sits in the encoded word
};

std::string encodeASCII(std::string_view word, int width, bool bigEndian) {
    std::string out;
    for (char c : word) {
        std::string unit(static_cast<std::size_t>(width), '\0');
        unit[bigEndian ? unit.size() - 1 : 0] = c;
        out += unit;
    }
    return out;
}

const std::vector<Needle>& forbiddenNeedles() {
    static const std::vector<Needle> needles = [] {
        std::vector<Needle> list;
        const std::array<std::pair<int, bool>, 5> encodings{
            {{1, false}, {2, false}, {2, true}, {4, false}, {4, true}}};
        for (auto [width, bigEndian] : encodings) {
            for (std::string_view word : {"<!DOCTYPE", "<!ENTITY"}) {
                std::string bytes = encodeASCII(word, width, bigEndian);
                list.push_back({bytes, bytes.find('<')});
            }
        }
        return list;
    }();
    return needles;
}

}  // namespace

bool containsForbiddenDeclaration(ByteView data) {
    // Every encoded word holds the byte "<", so one fast pass over the "<" bytes finds every
    // occurrence of all ten byte sequences, at any alignment.
    const auto& needles = forbiddenNeedles();
    const auto* bytes = data.data();
    const std::size_t size = data.size();
    std::size_t position = 0;
    while (position < size) {
        const void* hit = std::memchr(bytes + position, '<', size - position);
        if (!hit) break;
        const std::size_t bracket = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
        position = bracket + 1;
        // In every encoding the byte after "<" is "!" or 0.
        if (bracket + 1 >= size || (bytes[bracket + 1] != '!' && bytes[bracket + 1] != 0)) continue;
        for (const auto& needle : needles) {
            if (bracket < needle.bracket) continue;
            const std::size_t start = bracket - needle.bracket;
            if (needle.bytes.size() > size - start) continue;
            if (std::memcmp(bytes + start, needle.bytes.data(), needle.bytes.size()) == 0) return true;
        }
    }
    return false;
}

PackageLimits fragmentLimits() { return PackageLimits::standard(); }

// ---- Interning ------------------------------------------------------------------------------------

std::uint64_t textHashSeed() {
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    return seed;
}

std::uint64_t hashBytes(std::string_view text, std::uint64_t seed) {
    std::uint64_t hash = seed ^ (text.size() * 0x9E3779B97F4A7C15ULL);
    const char* cursor = text.data();
    std::size_t left = text.size();
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, cursor, 8);
        hash = (hash ^ word) * 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 31;
        cursor += 8;
        left -= 8;
    }
    std::uint64_t tail = 0;
    if (left) std::memcpy(&tail, cursor, left);
    hash = (hash ^ tail) * 0x94D049BB133111EBULL;
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ULL;
    return hash ^ (hash >> 32);
}

namespace {

// An open-addressed table from strings to values made on first sight. Probing is bounded: a
// string that would need a long probe is answered without the table (nullptr), so crafted
// collisions cost a bounded amount per look-up instead of growing quadratically. Values keep
// their address for the table's lifetime.
template <class Value>
class StringTable {
public:
    template <class Make>
    Value* find(std::string_view key, Make&& make) {
        if (slots_.empty() || (entries_.size() + 1) * 2 > slots_.size()) grow();
        const std::uint64_t hash = hashBytes(key, seed_);
        const std::size_t mask = slots_.size() - 1;
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        for (int probe = 0; probe < kMaxProbes; ++probe, index = (index + 1) & mask) {
            Slot& slot = slots_[index];
            if (slot.entry == kEmpty) {
                slot.hash = hash;
                slot.entry = static_cast<std::uint32_t>(entries_.size());
                entries_.emplace_back(std::string(key), make(key));
                return &entries_.back().second;
            }
            if (slot.hash == hash && entries_[slot.entry].first == key) return &entries_[slot.entry].second;
        }
        return nullptr;
    }

private:
    static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
    static constexpr int kMaxProbes = 48;
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t entry = kEmpty;
    };

    void grow() {
        std::vector<Slot> bigger(slots_.empty() ? 64 : slots_.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& slot : slots_) {
            if (slot.entry == kEmpty) continue;
            std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
            while (bigger[index].entry != kEmpty) index = (index + 1) & mask;
            bigger[index] = slot;
        }
        slots_ = std::move(bigger);
    }

    std::uint64_t seed_ = textHashSeed();
    std::vector<Slot> slots_;
    std::deque<std::pair<std::string, Value>> entries_;
};

// Shared strings of one parse: each is stored once however often it occurs. The table holds
// one reference to each string.
class Interner {
public:
    // New strings are made in `arena`.
    explicit Interner(markup_detail::NodeArena* arena) : arena_(arena) {}
    Interner(const Interner&) = delete;
    Interner& operator=(const Interner&) = delete;
    ~Interner() {
        for (const Slot& slot : slots_) markup_detail::release(slot.rep);
    }

    // `hit` tells whether the string was there already.
    SharedString intern(std::string_view text, bool* hit = nullptr) {
        if (text.empty()) return {};
        if (slots_.empty() || (count_ + 1) * 4 > slots_.size() * 3) grow();
        const std::uint64_t hash = hashBytes(text, seed_);
        const std::size_t mask = slots_.size() - 1;
        std::size_t index = static_cast<std::size_t>(hash) & mask;
        for (int probe = 0; probe < kMaxProbes; ++probe, index = (index + 1) & mask) {
            Slot& slot = slots_[index];
            if (!slot.rep) {
                slot = {hash, StringRep::make(text, arena_)};
                ++count_;
                if (hit) *hit = false;
                return TreeBuilder::share(slot.rep);
            }
            if (slot.hash == hash && slot.rep->size == text.size() &&
                std::memcmp(slot.rep->data(), text.data(), text.size()) == 0) {
                if (hit) *hit = true;
                return TreeBuilder::share(slot.rep);
            }
        }
        if (hit) *hit = false;
        return TreeBuilder::adopt(StringRep::make(text, arena_));
    }

private:
    static constexpr int kMaxProbes = 48;
    struct Slot {
        std::uint64_t hash = 0;
        StringRep* rep = nullptr;
    };

    void grow() {
        std::vector<Slot> bigger(slots_.empty() ? 256 : slots_.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (const Slot& slot : slots_) {
            if (!slot.rep) continue;
            std::size_t index = static_cast<std::size_t>(slot.hash) & mask;
            while (bigger[index].rep) index = (index + 1) & mask;
            bigger[index] = slot;
        }
        slots_ = std::move(bigger);
    }

    markup_detail::NodeArena* arena_;
    std::uint64_t seed_ = textHashSeed();
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// Whether the values met in one place (one attribute, or the text inside one kind of element)
// repeat often enough to share them. Ids, coordinates and sentences rarely do; looking them up
// would only fill the table, so after a sample that shows few repeats they are stored as they come.
struct RepeatStatistics {
    static constexpr std::uint32_t kSample = 64;
    std::uint32_t lookups = 0;
    std::uint32_t hits = 0;

    bool worthSharing() const { return lookups < kSample || hits * 4 >= lookups; }
    void note(bool hit) {
        ++lookups;
        hits += hit ? 1 : 0;
    }
};

// ---- The parse --------------------------------------------------------------------------------------

constexpr char kSeparator = expat::namespaceSeparator;
constexpr std::size_t kChunkBytes = 1 << 20;
// Values and text runs up to this length may be shared; longer ones are nearly always unique.
constexpr std::size_t kShortText = 32;

// A cached element name: its shared names and the repeat statistics of its text.
struct CachedElement {
    markup_detail::ElementNames* names = nullptr;  // holds a reference
    RepeatStatistics text;

    explicit CachedElement(markup_detail::ElementNames* adopted) : names(adopted) {}
    CachedElement(CachedElement&& other) noexcept : names(std::exchange(other.names, nullptr)), text(other.text) {}
    CachedElement(const CachedElement&) = delete;
    CachedElement& operator=(const CachedElement&) = delete;
    ~CachedElement() { markup_detail::release(names); }
};

// A cached attribute name: its shared key and written name and the repeat statistics of its values.
struct CachedAttribute {
    const markup_detail::AttributeNames* names = nullptr;  // holds a reference
    RepeatStatistics values;

    explicit CachedAttribute(const markup_detail::AttributeNames* adopted) : names(adopted) {}
    CachedAttribute(CachedAttribute&& other) noexcept : names(std::exchange(other.names, nullptr)), values(other.values) {}
    CachedAttribute(const CachedAttribute&) = delete;
    CachedAttribute& operator=(const CachedAttribute&) = delete;
    ~CachedAttribute() { markup_detail::release(names); }
};

// Splits an expanded name from the parser: "local", "uri SEP local" or "uri SEP local SEP prefix".
struct ExpandedName {
    std::string_view uri;
    std::string_view local;
    std::string_view prefix;
};

ExpandedName splitExpanded(std::string_view raw) {
    ExpandedName name;
    const std::size_t first = raw.find(kSeparator);
    if (first == std::string_view::npos) {
        name.local = raw;
        return name;
    }
    name.uri = raw.substr(0, first);
    std::string_view rest = raw.substr(first + 1);
    const std::size_t second = rest.find(kSeparator);
    if (second == std::string_view::npos) {
        name.local = rest;
    } else {
        name.local = rest.substr(0, second);
        name.prefix = rest.substr(second + 1);
    }
    return name;
}

class Delegate final : public expat::ExpatClient {
public:
    Delegate(std::string_view part, const PackageLimits& limits)
        : part_(part),
          maxDepth_(limits.maxXMLDepth),
          maxNodes_(limits.maxXMLNodes),
          cancellation_(CancellationScope::current()),
          arena_(markup_detail::NodeArena::make()),
          strings_(arena_) {
        // "xml" is bound from the start, so xml:space and its kin never fail the prefix check.
        scopes_.push_back(markup_detail::makeScope(nullptr, {{strings_.intern("xml"), strings_.intern(NS::xml)}}));
    }

    ~Delegate() {
        // Partial trees of a failed parse go before the strings and scopes they share.
        pending_.clear();
        root_ = nullptr;
        for (NamespaceScope* scope : scopes_) markup_detail::release(scope);
        // The nodes handed out keep the arena as long as they live.
        arena_->release();
    }

    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;

    MarkupNodePtr run(ByteView data) {
        XML_Parser parser = expat::makeParser(packagePartPolicy, *this);
        struct ParserGuard {
            XML_Parser parser;
            ~ParserGuard() { XML_ParserFree(parser); }
        } guard{parser};
        parser_ = parser;

        XML_SetProcessingInstructionHandler(parser, &Delegate::onProcessingInstruction);
        XML_SetStartNamespaceDeclHandler(parser, &Delegate::onNamespaceStart);
        XML_SetElementHandler(parser, &Delegate::onStart, &Delegate::onEnd);
        XML_SetCharacterDataHandler(parser, &Delegate::onCharacters);

        const char* bytes = reinterpret_cast<const char*>(data.data());
        std::size_t offset = 0;
        XML_Status status = XML_STATUS_OK;
        do {
            const std::size_t length = std::min(kChunkBytes, data.size() - offset);
            const bool last = offset + length == data.size();
            status = XML_Parse(parser, bytes + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE);
            offset += length;
            if (status == XML_STATUS_OK && last) completed_ = true;
        } while (status == XML_STATUS_OK && offset < data.size() && !noteCancellation());

        checkCancellation();
        if (failure_) std::rethrow_exception(failure_);
        if (status == XML_STATUS_OK && completed_ && stack_.empty() && root_) return std::move(root_);
        const XML_Error code = XML_GetErrorCode(parser);
        if (code == XML_ERROR_NONE) throw SlideError::invalidXML(part_, "不完全なXML");
        throw SlideError::invalidXML(part_, expat::errorText(parser));
    }

private:
    struct Frame {
        MarkupNode* node;
        CachedElement* element;
        std::size_t contentStart;
        bool ownScope;
    };

    // The parser's user data is the client base.
    static Delegate& self(void* data) { return static_cast<Delegate&>(*static_cast<expat::ExpatClient*>(data)); }

    void fail(std::exception_ptr error) noexcept {
        if (!failure_) failure_ = std::move(error);
        XML_StopParser(parser_, XML_FALSE);
    }
    void fail(SlideError error) { fail(std::make_exception_ptr(std::move(error))); }

    bool noteCancellation() {
        if (!cancellation_.isCancelled()) return false;
        fail(std::make_exception_ptr(Cancelled()));
        return true;
    }

    // The common start of every content event: false when the parse must not go on.
    bool proceed() {
        if (failure_) {
            XML_StopParser(parser_, XML_FALSE);
            return false;
        }
        return !noteCancellation();
    }

    // Stops the parse with an invalidXML failure. Nothing may be thrown through the parser.
    static void refuse(void* data, const char* detail) noexcept {
        Delegate& delegate = self(data);
        try {
            delegate.fail(SlideError::invalidXML(delegate.part_, detail));
        } catch (...) {
            delegate.fail(std::current_exception());
        }
    }

    void refuseDeclaration() noexcept override {
        refuse(static_cast<expat::ExpatClient*>(this), "DTD / ENTITYは禁止です");
    }

    static void XMLCALL onProcessingInstruction(void* data, const XML_Char*, const XML_Char*) {
        refuse(data, "processing instructionは未対応です");
    }

    static void XMLCALL onNamespaceStart(void* data, const XML_Char* prefix, const XML_Char* uri) {
        Delegate& delegate = self(data);
        try {
            // Declared before the element's start event, in scope for the element itself.
            delegate.declared_.push_back({delegate.strings_.intern(prefix ? prefix : ""),
                                          delegate.strings_.intern(uri ? uri : "")});
        } catch (...) {
            delegate.fail(std::current_exception());
        }
    }

    static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        Delegate& delegate = self(data);
        try {
            delegate.start(name, attributes);
        } catch (...) {
            delegate.fail(std::current_exception());
        }
    }

    static void XMLCALL onEnd(void* data, const XML_Char*) {
        Delegate& delegate = self(data);
        try {
            delegate.end();
        } catch (...) {
            delegate.fail(std::current_exception());
        }
    }

    static void XMLCALL onCharacters(void* data, const XML_Char* text, int length) {
        Delegate& delegate = self(data);
        try {
            delegate.characters(std::string_view(text, static_cast<std::size_t>(length)));
        } catch (...) {
            delegate.fail(std::current_exception());
        }
    }

    CachedElement& elementName(std::string_view raw) {
        auto make = [this](std::string_view key) {
            ExpandedName parts = splitExpanded(key);
            SharedString local = strings_.intern(parts.local);
            SharedString qualified = local;
            if (!parts.prefix.empty()) {
                std::string written;
                written.append(parts.prefix).append(":").append(parts.local);
                qualified = strings_.intern(written);
            }
            return CachedElement(new markup_detail::ElementNames(std::move(local), strings_.intern(parts.uri),
                                                                 std::move(qualified)));
        };
        if (CachedElement* cached = elementNames_.find(raw, make)) return *cached;
        return uncachedElements_.emplace_back(make(raw));
    }

    CachedAttribute& attributeName(std::string_view raw) {
        auto make = [this](std::string_view key) {
            ExpandedName parts = splitExpanded(key);
            if (parts.uri.empty() && parts.prefix.empty()) {
                SharedString written = strings_.intern(parts.local);
                return CachedAttribute(new markup_detail::AttributeNames(written, written));
            }
            std::string keyText, written;
            keyText.append(parts.uri).append("|").append(parts.local);
            written.append(parts.prefix).append(":").append(parts.local);
            return CachedAttribute(new markup_detail::AttributeNames(strings_.intern(keyText), strings_.intern(written)));
        };
        if (CachedAttribute* cached = attributeNames_.find(raw, make)) return *cached;
        return uncachedAttributes_.emplace_back(make(raw));
    }

    // Short values that repeat are shared; the others get a string of their own.
    SharedString value(std::string_view text, RepeatStatistics& statistics) {
        if (text.empty()) return {};
        if (text.size() > kShortText || !statistics.worthSharing())
            return TreeBuilder::adopt(StringRep::make(text, arena_));
        bool hit = false;
        SharedString shared = strings_.intern(text, &hit);
        statistics.note(hit);
        return shared;
    }

    void start(const XML_Char* rawName, const XML_Char** rawAttributes) {
        if (!proceed()) return;
        ++nodes_;
        if (nodes_ > maxNodes_ || static_cast<std::int64_t>(stack_.size()) >= maxDepth_) {
            fail(SlideError::limitExceeded("XML深さ/要素数: " + part_));
            return;
        }

        bool ownScope = false;
        if (!declared_.empty()) {
            NamespaceScope* scope = markup_detail::makeScope(TreeBuilder::share(scopes_.back()), std::move(declared_));
            declared_.clear();
            scopes_.push_back(scope);
            ownScope = true;
        }

        CachedElement& element = elementName(rawName);
        MarkupNodePtr holder = TreeBuilder::adopt(TreeBuilder::newNode(*arena_));
        MarkupNode* node = holder.get();
        TreeBuilder::setNames(*node, TreeBuilder::share(element.names));
        TreeBuilder::setScope(*node, TreeBuilder::share(scopes_.back()));

        std::size_t attributeCount = 0;
        while (rawAttributes[2 * attributeCount]) ++attributeCount;
        if (attributeCount > 0) {
            MarkupNode::Attribute* array = TreeBuilder::attributeArray(*node, attributeCount);
            for (std::size_t index = 0; index < attributeCount; ++index) {
                CachedAttribute& attribute = attributeName(rawAttributes[2 * index]);
                array[index] = TreeBuilder::attribute(TreeBuilder::share(attribute.names),
                                                      value(rawAttributes[2 * index + 1], attribute.values));
            }
        }

        if (!stack_.empty()) {
            pending_.push_back(MarkupNode::Content::node(std::move(holder)));
        } else if (root_) {
            fail(SlideError::invalidXML(part_, "複数ルート"));
            if (ownScope) popScope();
            return;
        } else {
            root_ = std::move(holder);
        }
        stack_.push_back({node, &element, pending_.size(), ownScope});
    }

    void end() {
        if (!proceed()) return;
        if (stack_.empty()) {
            fail(SlideError::invalidXML(part_, "不正なXML境界"));
            return;
        }
        // The parser pairs every end tag with its start tag itself.
        const Frame frame = stack_.back();
        stack_.pop_back();
        if (pending_.size() > frame.contentStart) {
            TreeBuilder::adoptContent(*frame.node, pending_.data() + frame.contentStart,
                                      pending_.size() - frame.contentStart);
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(frame.contentStart), pending_.end());
        }
        if (frame.ownScope) popScope();
    }

    void characters(std::string_view text) {
        if (!proceed()) return;
        if (stack_.empty()) return;
        pending_.push_back(TreeBuilder::text(value(text, stack_.back().element->text)));
    }

    void popScope() {
        markup_detail::release(scopes_.back());
        scopes_.pop_back();
    }

    std::string part_;
    std::int64_t maxDepth_;
    std::int64_t maxNodes_;
    CancellationToken cancellation_;
    XML_Parser parser_ = nullptr;
    markup_detail::NodeArena* arena_;  // holds one use

    // Declared before the strings so that they go after everything that shares them.
    Interner strings_;
    StringTable<CachedElement> elementNames_;
    StringTable<CachedAttribute> attributeNames_;
    // Names the tables declined (only under crafted hash collisions).
    std::deque<CachedElement> uncachedElements_;
    std::deque<CachedAttribute> uncachedAttributes_;

    MarkupNodePtr root_;
    std::vector<Frame> stack_;
    // The content of every open element, innermost last; moved into an element when it ends.
    std::vector<MarkupNode::Content> pending_;
    std::vector<NamespaceScope*> scopes_;
    std::vector<MarkupNode::NamespaceBinding> declared_;
    std::exception_ptr failure_;
    std::int64_t nodes_ = 0;
    bool completed_ = false;
};

}  // namespace

MarkupNodePtr MarkupNode::parse(ByteView data, std::string_view part, const PackageLimits& limits) {
    checkCancellation();
    if (limits.maxXMLDepth < 1 || limits.maxXMLNodes < 1) throw SlideError::limitExceeded("XML limits");
    if (containsForbiddenDeclaration(data)) throw SlideError::invalidXML(std::string(part), "DTD / ENTITYは禁止です");
    Delegate delegate(part, limits);
    return delegate.run(data);
}

MarkupNodePtr MarkupNode::parseFragment(std::string_view xml, bool strict) {
    std::string wrapped;
    wrapped.reserve(xml.size() + 320);
    wrapped.append("<wrapper xmlns:a=\"");
    wrapped.append(strict ? NS::strictDrawingML : NS::drawingML);
    wrapped.append("\" xmlns:p=\"");
    wrapped.append(strict ? NS::strictPresentationML : NS::presentationML);
    wrapped.append("\" xmlns:r=\"");
    wrapped.append(strict ? NS::strictOfficeDocumentRelationships : NS::officeDocumentRelationships);
    wrapped.append("\">");
    wrapped.append(xml);
    wrapped.append("</wrapper>");
    MarkupNodePtr wrapper = parse(asBytes(wrapped), "generated", fragmentLimits());
    MarkupNodePtr only;
    for (const Content& entry : wrapper->content()) {
        if (!entry.isNode()) continue;
        if (only) throw SlideError::invalidModel("生成XMLには一つのルートが必要です");
        only = entry.node();
    }
    if (!only) throw SlideError::invalidModel("生成XMLには一つのルートが必要です");
    return only;
}

}  // namespace quillary::slides
