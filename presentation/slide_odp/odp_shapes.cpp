/*
 * Turns drawing elements into model elements, descending into groups, and keeps whatever it cannot
 * interpret as an opaque element with its source XML. parseElement takes the identity first, works
 * out the frame, builds a plain shape and then adapts it: lines become connectors, and a frame is
 * judged by its single content child. Input that is merely unsupported falls back to
 * opaqueElement, while bad lengths, negative sizes and broken picture references throw. The
 * identity is passed on to the fallback, because asking elementIdentity twice for a node with an
 * explicit id would fail as a duplicate.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "base/async/cancellation.h"
#include "base/hex.h"
#include "presentation/slide_odp/odp_namespaces.h"
#include "presentation/slide_odp/odp_page_parser.h"

namespace quillary::slides {

namespace {

bool isShapeElement(const MarkupNode& node, std::string_view namespaceURI, std::string_view localName) {
    return node.namespaceURI() == namespaceURI && node.name() == localName;
}

bool isParagraph(const MarkupNode& node) {
    return isShapeElement(node, ODFNS::text, "p") || isShapeElement(node, ODFNS::text, "h");
}

bool isTextContent(const MarkupNode& node) { return isParagraph(node) || isShapeElement(node, ODFNS::text, "list"); }

// True when some segment of the path, split at "/", is "..".
bool climbs(std::string_view path) {
    // Whole segments are compared, so "a/..b" passes while "a/../b" and a trailing "a/.." are
    // caught.
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        if (path.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return false;
}

}  // namespace

Element ODPPageParser::parseElement(const MarkupNode& node) {
    // Runs for group members too, so a long page can be abandoned between elements.
    checkCancellation();
    std::string identity = elementIdentity(node);
    std::string name(odfAttribute(node, ODFNS::draw, "name").value_or(""));

    if (node.namespaceURI() != ODFNS::draw)
        return opaqueElement("未対応namespace/要素を原本に保持します", node, std::move(identity), std::move(name));
    // Rotated, skewed or moved shapes (and groups) are kept whole, their members unread.
    if (odfAttribute(node, ODFNS::draw, "transform"))
        return opaqueElement("transform付き要素は未解釈として保持します", node, std::move(identity), std::move(name));

    // What the element inherits stays in the style index; the warning says so.
    const auto styleName = odfAttribute(node, ODFNS::draw, "style-name");
    if (styleName) {
        // The merged properties are not used here; the call serves to find unresolved references,
        // and it throws on a looping or too deep parent chain.
        const ODPResolvedStyle style = styles_.resolve(styleName, "graphic", "content.xml", std::nullopt);
        std::string message = "継承書式はstyle索引に保持します。モデルは直接値のみです";
        if (!style.unresolved.empty()) {
            message = "未解決style: ";
            for (std::size_t index = 0; index < style.unresolved.size(); ++index) {
                if (index > 0) message += ", ";
                message += style.unresolved[index];
            }
        }
        warn(SlideWarning::Code::uninterpretedFormatting, node.name(), std::move(message), identity);
    }

    const std::string_view localName = node.name();
    if (localName == "g") {
        std::vector<Element> members;
        // The group already has its identity at this point, so members are numbered after it: a
        // first group without an id is 1 and its first member is 2.
        for (const MarkupNodePtr& child : node.childElements()) members.push_back(parseElement(*child));
        Element group(std::move(identity), std::move(name), ElementKind::group);
        group.children = std::move(members);
        group.rawXML = node.xmlString();
        return group;
    }

    const bool isLine = localName == "line" || localName == "connector";
    if (!isLine && localName != "rect" && localName != "ellipse" && localName != "frame")
        return opaqueElement("未対応ODP図形/geometryを保持します", node, std::move(identity), std::move(name));

    // Stays empty for a shape without a full position and size; such a shape is still read.
    std::optional<Rect> frame;
    bool flipHorizontal = false;
    bool flipVertical = false;
    if (isLine) {
        const auto x1 = odfAttribute(node, ODFNS::svg, "x1");
        const auto y1 = odfAttribute(node, ODFNS::svg, "y1");
        const auto x2 = odfAttribute(node, ODFNS::svg, "x2");
        const auto y2 = odfAttribute(node, ODFNS::svg, "y2");
        if (!x1 || !y1 || !x2 || !y2)
            return opaqueElement("endpointを解決できない線を保持します", node, std::move(identity), std::move(name));
        const double startX = odfLength(*x1);
        const double startY = odfLength(*y1);
        const double endX = odfLength(*x2);
        const double endY = odfLength(*y2);
        // The frame is the box around both ends and the flips keep the direction. A line from (30,
        // 10) to (10, 25) gives x 10, y 10, width 20, height 15, flipped horizontally but not
        // vertically.
        frame = Rect{std::min(startX, endX), std::min(startY, endY), std::abs(endX - startX), std::abs(endY - startY)};
        // Two far-apart ends can be finite while their distance is not.
        if (!std::isfinite(frame->width))
            throw SlideError::corruptedPackage("不正または未対応のODF長さ: " + std::string(*x2));
        if (!std::isfinite(frame->height))
            throw SlideError::corruptedPackage("不正または未対応のODF長さ: " + std::string(*y2));
        // Strict comparisons: a line whose ends share an x or y value is not flipped on that axis.
        flipHorizontal = startX > endX;
        flipVertical = startY > endY;
    } else {
        const auto x = odfAttribute(node, ODFNS::svg, "x");
        const auto y = odfAttribute(node, ODFNS::svg, "y");
        const auto width = odfAttribute(node, ODFNS::svg, "width");
        const auto height = odfAttribute(node, ODFNS::svg, "height");
        if (x && y && width && height) {
            const Rect rect{odfLength(*x), odfLength(*y), odfLength(*width), odfLength(*height)};
            // Zero sizes pass; only negative ones fail the read.
            if (rect.width < 0 || rect.height < 0) throw SlideError::corruptedPackage("負のODP図形寸法");
            frame = rect;
        } else {
            warn(SlideWarning::Code::uninterpretedFormatting, node.name(), "図形位置/寸法は未解決です", identity);
        }
    }

    const std::optional<Fill> fill =
        odpFill(automaticStyleProperties(styleName, "graphic", "content.xml", styles_.automatic));
    // Identity and name are copied, not moved, because the frame branch below may still hand them
    // to opaqueElement. Frames start with the "rect" geometry too, which pictures and tables clear
    // again.
    Element element(identity, name, ElementKind::shape, frame, localName == "ellipse" ? "ellipse" : "rect", fill);
    if (isLine) {
        element.kind = ElementKind::connector;
        element.geometry = ShapeGeometry("line");
        element.flipHorizontal = flipHorizontal;
        element.flipVertical = flipVertical;
    }

    if (localName != "frame") {
        const std::vector<MarkupNodePtr> children = node.childElements();
        bool hasText = false;
        for (const MarkupNodePtr& child : children) hasText = hasText || isTextContent(*child);
        // Called only when there is text to read, so a shape without any keeps its text unset.
        if (hasText) element.text = parseTextBody(node);
        for (const MarkupNodePtr& child : children)
            if (!isTextContent(*child))
                warn(SlideWarning::Code::unsupportedContent, child->name(), "未対応図形内容を原本に保持します",
                     identity);
    } else {
        std::vector<MarkupNodePtr> contents;
        // Title and description do not count as content: a frame with an image and an svg:desc
        // still has one content child, and framePicture reads the description from the frame
        // itself.
        for (MarkupNodePtr& child : node.childElements())
            if (!isShapeElement(*child, ODFNS::svg, "title") && !isShapeElement(*child, ODFNS::svg, "desc"))
                contents.push_back(std::move(child));
        // Neither an empty frame nor one with several alternatives can be mapped to one model
        // element.
        if (contents.size() != 1)
            return opaqueElement("複数内容/空のframeを保持します", node, std::move(identity), std::move(name));

        const MarkupNode& content = *contents.front();
        if (isShapeElement(content, ODFNS::draw, "text-box")) {
            element.isTextBox = true;
            element.text = parseTextBody(content);
        } else if (isShapeElement(content, ODFNS::draw, "image")) {
            std::optional<Image> picture = framePicture(content, node);
            if (!picture)
                return opaqueElement("外部画像は取得せず保持します", node, std::move(identity), std::move(name));
            element.kind = ElementKind::image;
            element.geometry = std::nullopt;
            element.image = std::move(picture);
        } else if (isShapeElement(content, ODFNS::table, "table")) {
            element.kind = ElementKind::table;
            element.geometry = std::nullopt;
            element.table = parseTable(content);
        } else {
            return opaqueElement("埋込object/未対応frameを保持します", node, std::move(identity), std::move(name));
        }
    }

    // Reached by every interpreted shape except groups, which set their source XML themselves
    // before returning.
    element.rawXML = node.xmlString();
    return element;
}

Element ODPPageParser::opaqueElement(std::string message, const MarkupNode& node, std::string identity,
                                     std::string name) {
    // The warning must come before the next line, which moves the identity away.
    warn(SlideWarning::Code::unsupportedContent, node.name(), std::move(message), identity);
    Element element(std::move(identity), std::move(name), ElementKind::opaque);
    // A custom shape and its like keep the text they show; nothing else of them is read.
    if (node.namespaceURI() == ODFNS::draw) {
        TextBody body;
        for (const MarkupNodePtr& child : node.childElements())
            if (isParagraph(*child)) body.paragraphs.push_back(parseParagraph(*child));
        // Text stays unset when no direct paragraph was found. Lists are not collected here, but
        // they remain in the source XML.
        if (!body.paragraphs.empty()) element.text = std::move(body);
    }
    element.rawXML = node.xmlString();
    return element;
}

// Pictures are read from inside the package only: a reference with a scheme is kept without
// being fetched, and one that leaves the package or names no entry fails.
std::optional<Image> ODPPageParser::framePicture(const MarkupNode& image, const MarkupNode& frame) {
    auto href = odfAttribute(image, ODFNS::xlink, "href");
    if (!href) throw SlideError::corruptedPackage("画像参照がありません");
    std::string_view reference = *href;
    // A colon marks a scheme unless the reference starts with "./", so "./a:b.png" is taken as a
    // package path.
    if (reference.find(':') != std::string_view::npos && !reference.starts_with("./")) return std::nullopt;
    if (reference.starts_with("./")) reference.remove_prefix(2);

    // Decoding comes before the path checks so that they see the real path: "%2E%2E/a.png" turns
    // into "../a.png" and is refused by climbs.
    auto path = hex::percentDecoded(reference);
    if (!path) throw SlideError::corruptedPackage("画像URI escape不正");
    if (path->starts_with('/') || climbs(*path) || !archive_.contains(*path)) throw SlideError::missingPart(*path);

    // A picture without a declared media type is accepted and carries no content type.
    auto type = contentTypes_.find(*path);
    std::optional<std::string> contentType;
    if (type != contentTypes_.end()) contentType = type->second;
    std::string alternativeText;
    if (MarkupNodePtr description = frame.childNamed("desc", ODFNS::svg)) alternativeText = description->textContent();
    return Image::fromPath(std::move(*path), std::move(contentType), std::move(alternativeText));
}

}  // namespace quillary::slides
