/*
 * Reads one page in three stages. First every explicit identifier below the page is reserved, then
 * the children are read in document order with notes kept apart from shapes, and last the page's
 * style gives the hidden flag and the background. The stages depend on that order: elementIdentity
 * can steer clear of identifiers further down the page because they were reserved beforehand.
 * Warnings gather in one collector along the way and leave together with the slide.
 */
#include "presentation/slide_odp/odp_page_parser.h"

#include <utility>
#include <vector>

#include "presentation/slide_odp/odp_namespaces.h"

namespace quillary::slides {

namespace {

// The explicit identity of an element: xml:id, else draw:id.
std::optional<std::string_view> explicitIdentity(const MarkupNode& node) {
    if (auto id = odfAttribute(node, ODFNS::xml, "id")) return id;
    return odfAttribute(node, ODFNS::draw, "id");
}

std::optional<std::string_view> attribute(const MarkupNode& node, std::string_view namespaceURI,
                                          std::string_view localName) {
    return odfAttribute(node, namespaceURI, localName);
}

}  // namespace

ODPPageParser::ODPPageParser(PackageArchive archive, const ODPStyleIndex& styles, ReadOptions options,
                             std::string slideID, std::map<std::string, std::string, std::less<>> contentTypes)
    : archive_(std::move(archive)),
      styles_(styles),
      options_(std::move(options)),
      slideID_(std::move(slideID)),
      contentTypes_(std::move(contentTypes)) {}

void ODPPageParser::warn(SlideWarning::Code code, std::string_view element, std::string message,
                         std::optional<std::string> elementID) {
    warnings_.record(code, "content.xml", std::string(element), std::move(message), std::nullopt, slideID_,
                     std::move(elementID));
}

SlideReadResult ODPPageParser::parsePage(const MarkupNode& page, const SlideDescriptor& descriptor) {
    // Must come before any element is read. If the third element has no id and a later one carries
    // xml:id "odf-element-3", the third becomes "odf-element-3-generated" and the later one keeps
    // its own.
    reserveIdentifiers(page);

    std::optional<TextBody> notes;
    std::vector<Element> elements;
    for (const MarkupNodePtr& child : page.childElements()) {
        if (child->namespaceURI() == ODFNS::presentation && child->name() == "notes") {
            if (!options_.includeNotes) {
                warn(SlideWarning::Code::notesOmitted, child->name(), "ノート読取を省略しました。原本は保持します");
                continue;
            }
            // Every paragraph at any depth (the text boxes of the notes frames); headings are
            // not notes text.
            TextBody body;
            for (const MarkupNodePtr& paragraph : child->descendantsNamed("p", ODFNS::text))
                body.paragraphs.push_back(parseParagraph(*paragraph));
            // A notes element without paragraphs still gives an empty body, not nullopt, and a
            // later notes child replaces an earlier one.
            notes = std::move(body);
            continue;
        }
        elements.push_back(parseElement(*child));
    }

    Slide slide(descriptor.id, descriptor.name, std::move(elements), std::move(notes));

    const auto styleName = attribute(page, ODFNS::draw, "style-name");
    const ODPResolvedStyle pageStyle =
        styles_.resolve(styleName, "drawing-page", "content.xml", attribute(page, ODFNS::draw, "master-page-name"));
    for (const std::string& reference : pageStyle.unresolved)
        warn(SlideWarning::Code::uninterpretedFormatting, page.name(), "未解決ODP書式参照: " + reference);

    // The page's own style is merged last, so its visibility wins over a master page's; a page
    // with no value at all is shown.
    auto visibility = pageStyle.properties.find(ODFNS::key(ODFNS::presentation, "visibility"));
    slide.isHidden = visibility != pageStyle.properties.end() && visibility->second == "hidden";

    // This lookup follows no parent, so a fill set in a parent style leaves the background empty,
    // although it still raises the warning below.
    slide.background =
        odpFill(automaticStyleProperties(styleName, "drawing-page", "content.xml", styles_.automatic));

    if (!pageStyle.properties.empty())
        warn(SlideWarning::Code::uninterpretedFormatting, page.name(),
             "ページ書式は原本とstyle索引に保持します。モデル背景は直接値のみです");

    return SlideReadResult{std::move(slide), warnings_.warnings()};
}

void ODPPageParser::reserveIdentifiers(const MarkupNode& node) {
    // Document order with an explicit stack: pages may nest deeper than the call stack allows.
    std::vector<const MarkupNode*> pending{&node};
    while (!pending.empty()) {
        const MarkupNode* current = pending.back();
        pending.pop_back();
        if (auto id = explicitIdentity(*current)) reservedIDs_.emplace(*id);
        const auto& content = current->content();
        // Children are pushed last to first so that the first child is popped next.
        for (std::size_t index = content.size(); index-- > 0;)
            if (const MarkupNode* child = content[index].nodePointer()) pending.push_back(child);
    }
}

std::string ODPPageParser::elementIdentity(const MarkupNode& node) {
    // Counts elements with an explicit id too: after a first element with an id, an unnamed second
    // one becomes "odf-element-2".
    ++nextID_;
    std::string identity;
    if (auto id = explicitIdentity(node)) {
        identity = *id;
    } else {
        identity = "odf-element-" + std::to_string(nextID_);
        while (reservedIDs_.contains(identity) || ids_.contains(identity)) identity += "-generated";
    }
    // The insertion doubles as the duplicate check. A generated identity cannot fail here, since
    // the loop above has already ruled out taken texts.
    if (!ids_.insert(identity).second) throw SlideError::corruptedPackage("重複ODP element ID: " + identity);
    return identity;
}

Theme defaultODPTheme() {
    return standardTheme();
}

}  // namespace quillary::slides
