/*
 * Turns a PPTX package into slide headings and puts them into the PDF drawn from it. The XML parts
 * become Node trees through ContentsTreeBuilder, and descendants searches those trees by local
 * name. headings joins three sources: relationship targets by id, section names by slide id, and
 * the presentation's slide list, which sets the order. The outlinedPDF overloads all end in the
 * last one, which passes the headings to pdf_outline and turns its result into bytes or an
 * exception. Page numbers are counted here, not read from the PDF, so the slides kept must be the
 * slides rendered.
 */
#include "app/document_import/document_pages/presentation_contents.h"

#include <libintl.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "app/document_import/containers/book_archive.h"
#include "app/document_import/document_pages/document_pages.h"
#include "app/document_import/document_pages/pdf_outline.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/import_log.h"
#include "app/document_import/white_space.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

namespace {

using Node = PresentationContents::Node;

// Builds the tree from parser events. stack_ holds the open elements, outermost first, above the
// address of `document`, so a builder must not be copied or moved while parsing. The nodes are
// owned by their parents; the stack only points at them.
class ContentsTreeBuilder final : public XMLEventDelegate {
public:
    Node document;

    ContentsTreeBuilder() { stack_.push_back(&document); }
    // Call only after the last event: startElement needs the document node at the bottom of the
    // stack.
    void finish() { stack_.clear(); }

    void startElement(XMLEventParser& parser, std::string_view name, const XMLAttributes& attributes) override {
        // The stack also counts the document node, so it is one larger than the number of open
        // elements: the 99th nested element arrives at size 99 and is taken, the 100th arrives at
        // size 100 and aborts.
        if (stack_.size() > PresentationContents::maximumOpenElements) {
            parser.abortParsing();
            return;
        }
        auto node = std::make_unique<Node>();
        const std::size_t colon = name.rfind(':');
        std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
        // "p:sld" becomes "sld"; a name ending in its colon has no local part and is kept whole.
        node->name = std::string(local.empty() ? name : local);
        // Attribute names keep their prefix because a slide entry carries both "id" and "r:id",
        // which mean different things. A repeated name keeps its last value.
        for (std::size_t index = 0; index < attributes.size(); ++index)
            node->attributes.insert_or_assign(std::string(attributes.nameAt(index)),
                                              std::string(attributes.valueAt(index)));
        Node* added = node.get();
        stack_.back()->children.push_back(std::move(node));
        stack_.push_back(added);
    }

    void characters(XMLEventParser&, std::string_view text) override {
        // Appending joins text that arrives in pieces or on both sides of a child: "a<b/>c" gives
        // "ac".
        if (!stack_.empty()) stack_.back()->text.append(text);
    }

    void endElement(XMLEventParser&, std::string_view) override {
        if (stack_.size() > 1) stack_.pop_back();
    }

private:
    std::vector<Node*> stack_;
};

std::unique_ptr<Node> contentsPart(const BookArchive& archive, std::string_view name) {
    std::optional<Bytes> data = archive.entryData(name);
    if (!data) throw ImportFailure::invalidArchive();
    return PresentationContents::parse(*data);
}

// Lets a search start below a node, leaving the node itself out. The pointers last only as long as
// `node` keeps its children.
std::vector<const Node*> contentsChildren(const Node& node) {
    std::vector<const Node*> children;
    for (const auto& child : node.children) children.push_back(child.get());
    return children;
}

std::string contentsTrimmed(std::string_view text) { return std::string(trimmedWhiteSpace(text)); }

// "Slide %lld" from the translations, the number put in by hand: a translation is never a format.
std::string contentsFallbackTitle(std::int64_t number) {
    std::string title = dgettext("quillary", "Slide %lld");
    // With no placeholder in the translation the number goes at the end, so "Folie" and 3 give
    // "Folie 3".
    const std::size_t placeholder = title.find("%lld");
    if (placeholder == std::string::npos) return title + " " + std::to_string(number);
    return title.replace(placeholder, 4, std::to_string(number));
}

}  // namespace

std::optional<std::string_view> Node::attribute(std::string_view attributeName) const {
    auto found = attributes.find(attributeName);
    if (found == attributes.end()) return std::nullopt;
    // The view points into the node's own map, so it must not outlive the node or a change to that
    // attribute.
    return std::string_view(found->second);
}

std::unique_ptr<Node> PresentationContents::parse(ByteView xml) {
    ContentsTreeBuilder builder;
    XMLEventParser parser(xml);
    const bool parsed = parser.parse(builder);
    builder.finish();
    if (!parsed || builder.document.children.empty()) throw ImportFailure::invalidArchive();
    // Moving the pointer out lets the element and everything under it outlive the builder.
    return std::move(builder.document.children.front());
}

std::vector<const Node*> PresentationContents::descendants(const std::vector<const Node*>& nodes,
                                                           std::string_view name) {
    std::vector<const Node*> found;
    // Depth first, a node before its children, without recursion.
    std::vector<const Node*> pending(nodes.rbegin(), nodes.rend());
    // Children are pushed last to first, so the first is popped next. For a(b, c) followed by d,
    // the stack goes from d, a to d, c, b, and the visit order is a, b, c, d.
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        if (node->name == name) found.push_back(node);
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            pending.push_back(child->get());
    }
    return found;
}

std::vector<PresentationContents::Heading> PresentationContents::headings(const std::filesystem::path& presentation) {
    const BookArchive archive = BookArchive::openArchive(presentation);
    const std::unique_ptr<Node> root = contentsPart(archive, "ppt/presentation.xml");
    const std::unique_ptr<Node> relationships = contentsPart(archive, "ppt/_rels/presentation.xml.rels");

    // Slide relationships that stay inside the package.
    std::map<std::string, std::string, std::less<>> slideParts;
    for (const auto& child : relationships->children) {
        if (child->name != "Relationship") continue;
        if (child->attribute("TargetMode") == std::optional<std::string_view>("External")) continue;
        auto id = child->attribute("Id");
        auto target = child->attribute("Target");
        auto type = child->attribute("Type");
        // The leading slash in the suffix matters: types ending in "/slideLayout" or
        // "/slideMaster" do not match.
        if (!id || !target || !type || !type->ends_with("/slide")) continue;
        // A relative target counts from the folder of the presentation part: "slides/slide1.xml"
        // and "/ppt/slides/slide1.xml" both give "ppt/slides/slide1.xml".
        std::string path = target->starts_with('/') ? std::string(target->substr(1)) : "ppt/" + std::string(*target);
        bool climbs = false;
        // Compares whole segments, so "ppt/../x" climbs but "a..b" does not. Without a further
        // slash, `slash` is the path's length, and the next start lies past the end and stops the
        // loop.
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t slash = std::min(path.find('/', start), path.size());
            if (std::string_view(path).substr(start, slash - start) == "..") climbs = true;
            start = slash + 1;
        }
        // A relationship left out here is no error by itself; it fails the import only if the
        // slide list refers to its id.
        if (climbs || path.find('\\') != std::string::npos) continue;
        slideParts.insert_or_assign(std::string(*id), std::move(path));
    }

    // Section names by slide id; a later section wins.
    std::map<std::string, std::string, std::less<>> sections;
    for (const Node* section : descendants({root.get()}, "section")) {
        const std::string name = contentsTrimmed(section->attribute("name").value_or(""));
        // Slides of a section with a blank name get no section from it and keep one an earlier
        // section gave them.
        if (name.empty()) continue;
        for (const Node* slideID : descendants(contentsChildren(*section), "sldId"))
            sections.insert_or_assign(std::string(slideID->attribute("id").value_or("")), name);
    }

    struct SlideFacts {
        std::string title;
        bool hidden = false;
        std::optional<std::string> section;
    };
    std::vector<SlideFacts> slides;
    // Only direct children of the root are looked at, since section entries can hold lists of the
    // same local name deeper down. Without a list there are no slides and the result is empty.
    const Node* list = nullptr;
    for (const auto& child : root->children) {
        if (child->name == "sldIdLst") {
            list = child.get();
            break;
        }
    }
    if (list) {
        for (const auto& entry : list->children) {
            auto relationship = entry->attribute("r:id");
            if (!relationship) throw ImportFailure::invalidArchive();
            auto part = slideParts.find(*relationship);
            // Fails instead of skipping the entry, because a skipped slide would shift the page
            // numbers of those after it.
            if (part == slideParts.end()) throw ImportFailure::invalidArchive();
            const std::unique_ptr<Node> slide = contentsPart(archive, part->second);

            SlideFacts facts;
            // The first title shape in document order decides, even when its text is blank; the
            // slide then gets the fallback title.
            for (const Node* shape : descendants(contentsChildren(*slide), "sp")) {
                bool isTitle = false;
                for (const Node* placeholder : descendants(contentsChildren(*shape), "ph")) {
                    auto type = placeholder->attribute("type");
                    if (type == std::optional<std::string_view>("title") ||
                        type == std::optional<std::string_view>("ctrTitle"))
                        isTitle = true;
                }
                if (!isTitle) continue;
                std::string title;
                // A flag rather than a test for an empty title, so an empty first paragraph still
                // counts as one.
                bool first = true;
                for (const Node* paragraph : descendants(contentsChildren(*shape), "p")) {
                    std::string text;
                    // Runs join without a space, since one word may be split over several: "Re"
                    // and "sults" give "Results". Paragraphs are joined with a space: "Q1" and
                    // "Results" give "Q1 Results".
                    for (const Node* run : descendants(contentsChildren(*paragraph), "t")) text += run->text;
                    if (!first) title += " ";
                    title += text;
                    first = false;
                }
                facts.title = contentsTrimmed(title);
                break;
            }
            auto show = slide->attribute("show");
            // A slide without the attribute is shown.
            facts.hidden =
                show == std::optional<std::string_view>("0") || show == std::optional<std::string_view>("false");
            auto section = sections.find(entry->attribute("id").value_or(""));
            if (section != sections.end()) facts.section = section->second;
            slides.push_back(std::move(facts));
        }
    }

    const bool anyVisible = std::any_of(slides.begin(), slides.end(), [](const SlideFacts& s) { return !s.hidden; });
    std::vector<Heading> result;
    for (SlideFacts& slide : slides) {
        // Must follow the same rule as presentationShowsHiddenSlides, which decides the pages
        // drawn; otherwise the page and heading counts differ and addOutline refuses the file.
        if (anyVisible && slide.hidden) continue;
        // Counts kept slides only. With the second of three slides hidden, the third gets page 1
        // and, if untitled, is called "Slide 2".
        const auto page = static_cast<std::int64_t>(result.size());
        std::string title = slide.title.empty() ? contentsFallbackTitle(page + 1) : std::move(slide.title);
        result.push_back({std::move(title), page, std::move(slide.section)});
    }
    return result;
}

Bytes PresentationContents::outlinedPDF(ByteView rendered, const std::filesystem::path& presentation) {
    return outlinedPDF(Bytes(rendered.begin(), rendered.end()), headings(presentation));
}

Bytes PresentationContents::outlinedPDF(Bytes&& rendered, const std::filesystem::path& presentation) {
    return outlinedPDF(std::move(rendered), headings(presentation));
}

Bytes PresentationContents::outlinedPDF(ByteView rendered, const std::vector<Heading>& headings) {
    // Copies the bytes because addOutline changes the vector it is given.
    return outlinedPDF(Bytes(rendered.begin(), rendered.end()), headings);
}

Bytes PresentationContents::outlinedPDF(Bytes&& rendered, const std::vector<Heading>& headings) {
    // Copied field by field into a type of standard members, as pdf_outline.cpp is compiled as
    // C++17 and Heading's defaulted comparison needs C++20.
    std::vector<pdf_outline::OutlineHeading> outline;
    outline.reserve(headings.size());
    for (const Heading& heading : headings) outline.push_back({heading.title, heading.page, heading.section});
    std::exception_ptr updateError;
    const pdf_outline::OutlineResult result = pdf_outline::addOutline(rendered, outline, &updateError);
    // The file is written anew instead of updated in place.
    log::failure(importLog, log::Level::debug, "The contents were not added as an update", updateError,
                 {log::operation("outlinedPDF")});
    switch (result) {
        case pdf_outline::OutlineResult::outlined: return std::move(rendered);
        case pdf_outline::OutlineResult::unreadable:
        case pdf_outline::OutlineResult::pageCountDiffers: throw ImportFailure::invalidArchive();
        // Leaves the switch for the throw below, which reports a failure to write rather than a
        // bad file.
        case pdf_outline::OutlineResult::notWritten: break;
    }
    throw DocumentPages::Failure::notRendered();
}

}  // namespace quillary::document_import
