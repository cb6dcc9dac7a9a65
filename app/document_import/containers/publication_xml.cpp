#include "app/document_import/containers/publication_xml.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include <algorithm>
#include <map>
#include <new>
#include <set>

#include "app/document_import/import/import_failure.h"
#include "app/document_import/white_space.h"
#include "base/utf8.h"

namespace quillary::document_import {

namespace {

std::optional<std::string> optionalString(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Whether `list`, split at spaces with empty pieces dropped, holds `word`.
bool containsWord(std::string_view list, std::string_view word) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t space = list.find(' ', start);
        std::size_t end = space == std::string_view::npos ? list.size() : space;
        if (end > start && list.substr(start, end - start) == word) return true;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return false;
}

// The pieces of `text` between the characters `isSeparator` accepts, empty pieces dropped.
template <class Separator>
std::vector<std::string_view> splitText(std::string_view text, Separator isSeparator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const utf8::Scalar scalar = utf8::decodeReplacing(text, at);
        if (isSeparator(scalar)) {
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = at + scalar.length;
        }
        at += scalar.length;
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

bool isSeparatingSpace(const utf8::Scalar& scalar) { return scalar.valid && isWhiteSpace(scalar.value); }

// Splits at the first "=" that ends a non-empty part; empty parts are dropped, so "a==b" gives
// "a" and "=b", "=a" gives "a" alone.
std::vector<std::string_view> splitOnce(std::string_view piece) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = 0; at < piece.size(); ++at) {
        if (piece[at] != '=') continue;
        if (at > start) {
            parts.push_back(piece.substr(start, at - start));
            start = at + 1;
            break;
        }
        start = at + 1;
    }
    if (start < piece.size()) parts.push_back(piece.substr(start));
    return parts;
}

std::string withoutPx(std::string_view text) {
    std::string result(text);
    for (std::size_t at = result.find("px"); at != std::string::npos; at = result.find("px", at)) result.erase(at, 2);
    return result;
}

// A positive, finite value capped at 100,000 CSS pixels; anything else gives the default.
double pageSide(std::optional<double> value, double fallback) {
    if (!value || !std::isfinite(*value) || *value <= 0) return fallback;
    return std::min(*value, 100'000.0);
}

}  // namespace

std::optional<double> readsAsNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod would skip these itself.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    // The C locale whatever the process's locale is: a decimal comma must never be read.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
    const std::string terminated(text);  // a NUL inside the text stops strtod before the end
    char* end = nullptr;
    const double value = ::strtod_l(terminated.c_str(), &end, cLocale);
    if (end != terminated.c_str() + terminated.size()) return std::nullopt;
    return value;
}

namespace {

// The tokens of the itemref's properties; none when the spine does not hold the idref.
std::set<std::string_view> spineTokens(const std::map<std::string, std::string>& spineProperties,
                                       std::string_view idref) {
    std::string_view properties;
    if (auto found = spineProperties.find(std::string(idref)); found != spineProperties.end())
        properties = found->second;
    const std::vector<std::string_view> pieces = splitText(properties, isSeparatingSpace);
    return {pieces.begin(), pieces.end()};
}

}  // namespace

bool PublicationXML::isPrePaginated(std::string_view idref) const {
    const std::set<std::string_view> tokens = spineTokens(spineProperties, idref);
    return tokens.contains("rendition:layout-pre-paginated") ||
           (!tokens.contains("rendition:layout-reflowable") && renditionLayout == std::string_view("pre-paginated"));
}

std::optional<catalog::FixedPageLayout> PublicationXML::pageLayout(ByteView chapter, std::string_view idref) const {
    // A reflowable chapter is not parsed at all.
    if (!isPrePaginated(idref)) return std::nullopt;
    std::optional<PublicationXML> facts;
    try {
        facts = parsePublicationXML(chapter);
    } catch (const ImportFailure&) {
        facts.reset();  // no size facts: the defaults
    }
    return pageLayout(facts, idref);
}

std::optional<catalog::FixedPageLayout> PublicationXML::pageLayout(const std::optional<PublicationXML>& facts,
                                                                   std::string_view idref) const {
    if (!isPrePaginated(idref)) return std::nullopt;
    const std::set<std::string_view> tokens = spineTokens(spineProperties, idref);

    std::map<std::string, double, std::less<>> values;
    if (facts && facts->viewport) {
        for (std::string_view piece :
             splitText(*facts->viewport, [](const utf8::Scalar& s) { return s.value == U','; })) {
            const std::vector<std::string_view> parts = splitOnce(piece);
            if (parts.size() != 2) continue;
            if (std::optional<double> number = readsAsNumber(trimmedWhiteSpace(parts[1])))
                values.insert_or_assign(std::string(trimmedWhiteSpace(parts[0])), *number);
        }
    }
    std::vector<double> viewBox;
    if (facts && facts->svgViewBox) {
        for (std::string_view piece : splitText(
                 *facts->svgViewBox, [](const utf8::Scalar& s) { return s.value == U',' || isSeparatingSpace(s); })) {
            if (std::optional<double> number = readsAsNumber(piece)) viewBox.push_back(*number);
        }
    }
    auto side = [&](std::string_view name, std::size_t boxIndex,
                    const std::optional<std::string>& svgValue) -> std::optional<double> {
        if (auto found = values.find(name); found != values.end()) return found->second;
        if (viewBox.size() == 4) return viewBox[boxIndex];
        if (svgValue) return readsAsNumber(withoutPx(*svgValue));
        return std::nullopt;
    };

    catalog::FixedPageLayout layout;
    layout.width = pageSide(side("width", 2, facts ? facts->svgWidth : std::nullopt), 600);
    layout.height = pageSide(side("height", 3, facts ? facts->svgHeight : std::nullopt), 830);
    if (tokens.contains("rendition:page-spread-center")) {
        layout.placement = catalog::PagePlacement::center;
    } else if (tokens.contains("page-spread-left") || tokens.contains("rendition:page-spread-left")) {
        layout.placement = catalog::PagePlacement::left;
    } else if (tokens.contains("page-spread-right") || tokens.contains("rendition:page-spread-right")) {
        layout.placement = catalog::PagePlacement::right;
    }
    return layout;
}

bool isChapterMediaType(std::string_view mediaType) {
    return mediaType == "application/xhtml+xml" || mediaType == "text/html" || mediaType == "image/svg+xml";
}

std::string_view localName(std::string_view qualifiedName) {
    // The last non-empty piece between colons.
    std::size_t end = qualifiedName.size();
    while (end > 0) {
        std::size_t colon = qualifiedName.rfind(':', end - 1);
        std::size_t start = colon == std::string_view::npos ? 0 : colon + 1;
        if (end > start) return qualifiedName.substr(start, end - start);
        if (colon == std::string_view::npos) break;
        end = colon;
    }
    return qualifiedName;
}

void PublicationXML::startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) {
    const std::string_view local = localName(name);
    element.assign(local);

    if (local == "rootfile" && !rootfile) rootfile = optionalString(attributes.value("full-path"));

    if (local == "item") {
        if (std::optional<std::string_view> properties = attributes.value("properties");
            properties && containsWord(*properties, "cover-image"))
            coverPath = optionalString(attributes.value("href"));
        std::optional<std::string_view> id = attributes.value("id");
        std::optional<std::string_view> href = attributes.value("href");
        if (id && href && isChapterMediaType(attributes.value("media-type").value_or("")))
            manifest.insert_or_assign(std::string(*id), std::string(*href));
    }

    if (local == "itemref") {
        if (std::optional<std::string_view> idref = attributes.value("idref")) {
            spine.emplace_back(*idref);
            spineProperties.insert_or_assign(std::string(*idref), std::string(attributes.value("properties").value_or("")));
        }
    }

    if (local == "meta") {
        metadataProperty = optionalString(attributes.value("property"));
        metadataValue.clear();
        if (attributes.value("name") == "viewport") viewport = optionalString(attributes.value("content"));
    }

    if (local == "svg" && !svgViewBox) {
        svgViewBox = optionalString(attributes.value("viewBox"));
        svgWidth = optionalString(attributes.value("width"));
        svgHeight = optionalString(attributes.value("height"));
    }

    if (local == "spine") rightToLeft = attributes.value("page-progression-direction") == "rtl";
}

void PublicationXML::characters(XMLEventParser&, std::string_view text) {
    if (element == "meta") {
        metadataValue += text;
    } else if (element == "title") {
        title += text;
    } else if (element == "creator") {
        author += text;
    }
}

void PublicationXML::endElement(XMLEventParser&, std::string_view) {
    if (element == "meta" && metadataProperty == "rendition:layout")
        renditionLayout = std::string(trimmedWhiteSpace(metadataValue));
    // Whatever ended: text after a nested element's end is not collected.
    element.clear();
}

PublicationXML parsePublicationXML(ByteView document) {
    PublicationXML collector;
    XMLEventParser parser(document);
    if (!parser.parse(collector)) throw ImportFailure::invalidArchive();
    return collector;
}

}  // namespace quillary::document_import
