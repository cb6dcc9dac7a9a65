/*
 * Turns a tree of markup nodes into XML text by appending to one string. appendXML walks the tree
 * in document order: an element's start tag is written when the element is pushed on the stack,
 * its text and children follow, and its end tag is written once its content runs out. A start tag
 * declares just the namespace bindings that the enclosing element does not already provide. Text
 * and attribute values share one escaping routine, which replaces more characters for attributes.
 */
#include "presentation/slide_core/xml/xml_serializer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "presentation/slide_core/xml/markup_internal.h"

namespace quillary::slides {

namespace {

using markup_detail::NamespaceScope;

// Unchanged characters are copied in runs, and a run is flushed when a character needs replacing.
// For a<b, index 1 appends "a" and the replacement and sets runStart to 2, and the append after
// the loop adds "b". The characters tested are all ASCII, so multi-byte UTF-8 sequences pass
// through whole.
template <bool ForAttribute>
void appendEscaped(std::string& out, std::string_view text) {
    std::size_t runStart = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const char* replacement = nullptr;
        switch (text[index]) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '"': replacement = "&quot;"; break;
            case '>': replacement = "&gt;"; break;
            // An XML parser turns a literal carriage return into a line feed, so it survives only
            // as a character reference.
            case '\r': replacement = "&#13;"; break;
            // In attribute values a parser replaces literal line feeds and tabs with spaces; in
            // text it keeps them.
            case '\n':
                if (ForAttribute) replacement = "&#10;";
                break;
            case '\t':
                if (ForAttribute) replacement = "&#9;";
                break;
            default: break;
        }
        if (!replacement) continue;
        out.append(text.substr(runStart, index - runStart));
        out.append(replacement);
        runStart = index + 1;
    }
    out.append(text.substr(runStart));
}

void appendDeclaration(std::string& out, const MarkupNode::NamespaceBinding& binding) {
    if (binding.prefix.empty()) {
        out.append(" xmlns=\"");
    } else {
        out.append(" xmlns:");
        out.append(binding.prefix.view());
        out.append("=\"");
    }
    appendEscaped<true>(out, binding.uri.view());
    out.push_back('"');
}

bool needsDeclaration(const MarkupNode::NamespaceBinding& binding, const NamespaceScope* inScope) {
    // XML itself binds this prefix, so it needs no declaration.
    if (binding.prefix.view() == "xml") return false;
    const auto* bound = markup_detail::findBinding(inScope, binding.prefix.view());
    return !bound || bound->uri != binding.uri;
}

// The bindings of `scope` that `inScope` (the enclosing element's bindings) lacks or binds otherwise.
void appendDeclarations(std::string& out, const NamespaceScope* scope, const NamespaceScope* inScope) {
    // A child that shares its parent's scope object has nothing new to declare.
    if (!scope || scope == inScope) return;
    // The usual case in a parsed tree: only the element's own declarations can be new.
    const auto& bindings = (inScope && scope->parent == inScope) ? std::span<const MarkupNode::NamespaceBinding>(scope->own)
                                                                 : scope->all();
    for (const auto& binding : bindings)
        if (needsDeclaration(binding, inScope)) appendDeclaration(out, binding);
}

void appendStartTag(std::string& out, const MarkupNode& node, const NamespaceScope* inScope,
                    std::vector<const MarkupNode::Attribute*>& sorted) {
    out.push_back('<');
    out.append(node.qualifiedName());
    appendDeclarations(out, markup_detail::TreeBuilder::scope(node), inScope);
    auto attributes = node.attributes();
    sorted.clear();
    for (const auto& attribute : attributes) sorted.push_back(&attribute);
    // Ordering by key keeps the output independent of the order in which the attributes are
    // stored.
    if (sorted.size() > 1)
        std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
    for (const auto* attribute : sorted) {
        out.push_back(' ');
        out.append(attribute->name());
        out.append("=\"");
        appendEscaped<true>(out, attribute->value());
        out.push_back('"');
    }
    out.push_back('>');
}

void appendEndTag(std::string& out, const MarkupNode& node) {
    out.append("</");
    out.append(node.qualifiedName());
    out.push_back('>');
}

}  // namespace

std::string xmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped<false>(out, text);
    return out;
}

std::string xmlAttributeEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped<true>(out, text);
    return out;
}

void appendXML(std::string& out, const MarkupNode& root) {
    std::vector<const MarkupNode::Attribute*> sorted;
    // An explicit stack of (element, next content index): trees may be nested deeper than the call stack allows.
    std::vector<std::pair<const MarkupNode*, std::size_t>> stack;
    // With no enclosing scope, the root declares its whole scope apart from xml, so a subtree
    // written alone keeps the prefixes it uses.
    appendStartTag(out, root, nullptr, sorted);
    stack.emplace_back(&root, 0);
    while (!stack.empty()) {
        // These references point into the stack, and the push at the end of the loop can
        // invalidate them. The index is therefore advanced, and the node's scope read, before that
        // push.
        auto& [node, index] = stack.back();
        const auto& content = node->content();
        if (index == content.size()) {
            appendEndTag(out, *node);
            stack.pop_back();
            continue;
        }
        const auto& entry = content[index++];
        if (entry.isText()) {
            appendEscaped<false>(out, entry.text());
            continue;
        }
        const MarkupNode* child = entry.nodePointer();
        appendStartTag(out, *child, markup_detail::TreeBuilder::scope(*node), sorted);
        stack.emplace_back(child, 0);
    }
}

std::string MarkupNode::xmlString() const {
    std::string out;
    appendXML(out, *this);
    return out;
}

}  // namespace quillary::slides
