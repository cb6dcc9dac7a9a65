/*
 * Collects facts from an EPUB's XML documents and answers questions about them: title, author,
 * identifier, page size and the file behind a spine entry. parsePublicationXML runs a fresh
 * collector over one document, so a result holds the facts of that document alone. startElement
 * takes attributes and sets which text is wanted, characters appends it, and endElement stores
 * finished metadata and stops collecting. The query methods read the filled members and leave them
 * unchanged. pageLayout joins two results, the package's spine properties and the chapter's
 * viewport or svg facts.
 */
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
    // The pieces are views into `text` and must not outlive it. Decoding whole scalars lets a
    // separator be several bytes long, and `start` moves past all of them. The last piece has no
    // separator after it and is added after the loop.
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

// Removes "px" from left to right, so "600px" gives "600". The search goes on at the gap, so a
// "px" formed by closing it stays: "ppxx" becomes "px".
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

// Reads the whole of `text` as one number or gives nothing: "6e2" is 600, while "600px" and an
// empty text are nothing. strtod_l also takes words such as "inf" and "nan", so a caller that
// needs a finite value has to check, as pageSide does.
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
    // The tokens are views into the strings of `spineProperties`, so the set must not outlive that
    // map.
    const std::vector<std::string_view> pieces = splitText(properties, isSeparatingSpace);
    return {pieces.begin(), pieces.end()};
}

}  // namespace

// The entry's own token outranks the layout of the whole package, and pre-paginated wins if both
// tokens are there. An idref outside the spine has no tokens and follows the package.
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
        // An ImportFailure from the chapter's XML costs the size facts alone; the page still gets
        // a layout, with its placement and the default 600 by 830.
        facts = parsePublicationXML(chapter);
    } catch (const ImportFailure&) {
        facts.reset();  // no size facts: the defaults
    }
    return pageLayout(facts, idref);
}

// Works out each side by itself from the first source that has it: the chapter's viewport, then
// the svg viewBox, then the svg's width or height attribute, then the default. `facts` belong to
// the chapter, while the spine properties come from this object.
std::optional<catalog::FixedPageLayout> PublicationXML::pageLayout(const std::optional<PublicationXML>& facts,
                                                                   std::string_view idref) const {
    if (!isPrePaginated(idref)) return std::nullopt;
    const std::set<std::string_view> tokens = spineTokens(spineProperties, idref);

    // "width=1200, height=1600" fills both names. A value that is no number, as in
    // "width=device-width", is left out so that the next source is asked, and a repeated name
    // keeps its last number.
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
    // Pieces end at commas and white space, so "0 0 1000 1500" and "0,0,1000,1500" are alike.
    // Width is at index 2 and height at index 3, and the box counts only with exactly four
    // numbers.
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
    // Center is tested first, then left, then right, so an entry with several tokens takes the
    // earliest of these. Without one, placement keeps the initial value it has in FixedPageLayout.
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

bool isPageImageMediaType(std::string_view mediaType) {
    return mediaType == "image/jpeg" || mediaType == "image/png" || mediaType == "image/gif" ||
           mediaType == "image/webp";
}

// Finds what to show for a spine entry. A chapter type is returned at once; otherwise the fallback
// chain is followed until a chapter turns up, and the first page image met on the way is used only
// if none does. A PNG whose fallback is an XHTML item thus gives the XHTML.
std::optional<PublicationXML::SpineDocument> PublicationXML::spineDocument(std::string_view idref) const {
    const std::string id(idref);
    if (auto chapter = manifest.find(id); chapter != manifest.end()) return SpineDocument{chapter->second, false};
    std::optional<SpineDocument> image;
    std::set<std::string_view> seen;
    // `seen` ends a chain that leads back to an item already visited; a fallback id without an
    // item ends it too. Its views point to the map's keys, which stay put because nothing changes
    // the map here.
    for (auto item = items.find(id); item != items.end() && seen.insert(item->first).second;) {
        const ManifestItem& current = item->second;
        if (isChapterMediaType(current.mediaType)) return SpineDocument{current.href, false};
        if (!image && isPageImageMediaType(current.mediaType)) image = SpineDocument{current.href, true};
        if (!current.fallback) break;
        item = items.find(*current.fallback);
    }
    return image;
}

// Works back from the end: "opf:role" gives "role", and so does "role:". A name of nothing but
// colons comes back whole.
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

// A run of spaces, tabs and line breaks becomes one space, written only when another character
// follows, so none is left at either end: "  The   Sea " gives "The Sea". The final trim is for
// other white space at the ends.
std::string collapsedMetadataText(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool inSpace = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            inSpace = true;
            continue;
        }
        if (inSpace && !collapsed.empty()) collapsed += ' ';
        inSpace = false;
        collapsed += c;
    }
    return std::string(trimmedWhiteSpace(collapsed));
}

namespace {

std::string asciiLowercase(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// The values of the refinements of `entry` with `property`, in document order, lower-cased.
std::vector<std::string> refinedValues(const std::vector<PublicationXML::Refinement>& refinements,
                                       const PublicationXML::MetadataEntry& entry, std::string_view property,
                                       bool relatorsOnly = false) {
    std::vector<std::string> values;
    if (!entry.id) return values;
    for (const PublicationXML::Refinement& refinement : refinements) {
        if (refinement.refines != *entry.id || refinement.property != property) continue;
        // A role from another code list than MARC's names no role we know.
        if (relatorsOnly && refinement.scheme && *refinement.scheme != "marc:relators") continue;
        values.push_back(asciiLowercase(refinement.value));
    }
    return values;
}

}  // namespace

// The title is the first entry marked main, else the first not marked subtitle, else a subtitle. A
// subtitle is joined on with a colon unless it already serves as the title: "The Sea" and "A
// History" give "The Sea: A History". Entries that collapse to nothing are passed over, and with
// none left the result is empty.
std::string PublicationXML::bookTitle() const {
    const MetadataEntry* main = nullptr;
    const MetadataEntry* subtitle = nullptr;
    const MetadataEntry* firstPlain = nullptr;
    for (const MetadataEntry& entry : titles) {
        if (collapsedMetadataText(entry.text).empty()) continue;
        const std::vector<std::string> types = refinedValues(refinements, entry, "title-type");
        const bool isMain = std::find(types.begin(), types.end(), "main") != types.end();
        const bool isSubtitle = std::find(types.begin(), types.end(), "subtitle") != types.end();
        if (isMain && !main) main = &entry;
        if (isSubtitle && !isMain && !subtitle) subtitle = &entry;
        if (!isSubtitle && !firstPlain) firstPlain = &entry;
    }
    if (!main) main = firstPlain ? firstPlain : subtitle;
    if (!main) return {};
    std::string result = collapsedMetadataText(main->text);
    if (subtitle && subtitle != main) result += ": " + collapsedMetadataText(subtitle->text);
    return result;
}

// Names with the role aut, or with no role, come first and the others after them, each group in
// document order. With A as ill, B as aut and C without a role, the result is "B, C, A".
std::string PublicationXML::bookAuthor() const {
    std::vector<std::string> authors;
    std::vector<std::string> others;
    for (const MetadataEntry& entry : creators) {
        std::string name = collapsedMetadataText(entry.text);
        if (name.empty()) continue;
        std::vector<std::string> roles = refinedValues(refinements, entry, "role", true);
        // The creator's own role attribute counts only when no usable refinement gave a role.
        if (roles.empty() && entry.role) roles.push_back(asciiLowercase(trimmedWhiteSpace(*entry.role)));
        const bool author = roles.empty() || std::find(roles.begin(), roles.end(), "aut") != roles.end();
        (author ? authors : others).push_back(std::move(name));
    }
    authors.insert(authors.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    std::string joined;
    for (const std::string& name : authors) {
        if (!joined.empty()) joined += ", ";
        joined += name;
    }
    return joined;
}

std::optional<std::string> PublicationXML::uniqueIdentifier() const {
    if (uniqueIdentifierID) {
        for (const MetadataEntry& entry : identifiers) {
            if (entry.id == uniqueIdentifierID) return entry.text;
        }
    }
    if (identifiers.empty()) return std::nullopt;
    return identifiers.front().text;
}

void PublicationXML::startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) {
    const std::string_view local = localName(name);
    // Setting `element` and clearing `collecting` at each start makes a child element end the text
    // of its parent: of a title with a nested element, only the text before that child is kept.
    element.assign(local);
    collecting = Collecting::nothing;

    if (local == "package" && !uniqueIdentifierID)
        uniqueIdentifierID = optionalString(attributes.value("unique-identifier"));
    if (local == "collection") ++collectionDepth;
    // The package's own metadata; a collection's metadata describes the collection.
    const bool inPackageMetadata = metadataDepth > 0 && collectionDepth == 0;
    if (local == "metadata") ++metadataDepth;
    if (inPackageMetadata && (local == "title" || local == "creator" || local == "identifier")) {
        MetadataEntry entry{optionalString(attributes.value("id")), {}, std::nullopt};
        if (local == "creator") {
            for (std::size_t index = 0; index < attributes.size(); ++index) {
                if (localName(attributes.nameAt(index)) == "role") entry.role = std::string(attributes.valueAt(index));
            }
        }
        std::vector<MetadataEntry>& list = local == "title" ? titles : local == "creator" ? creators : identifiers;
        // characters appends to back() of this list, so the entry must be in place before
        // `collecting` names the list.
        list.push_back(std::move(entry));
        collecting = local == "title"     ? Collecting::title
                     : local == "creator" ? Collecting::creator
                                          : Collecting::identifier;
    }

    if (local == "rootfile" && !rootfile) rootfile = optionalString(attributes.value("full-path"));

    if (local == "item") {
        if (std::optional<std::string_view> properties = attributes.value("properties");
            properties && containsWord(*properties, "cover-image"))
            coverPath = optionalString(attributes.value("href"));
        std::optional<std::string_view> id = attributes.value("id");
        std::optional<std::string_view> href = attributes.value("href");
        // `manifest` takes chapter types alone, while `items` takes other types as well, so that
        // spineDocument can follow fallbacks through them.
        if (id && href && isChapterMediaType(attributes.value("media-type").value_or("")))
            manifest.insert_or_assign(std::string(*id), std::string(*href));
        if (id && href) {
            items.insert_or_assign(
                std::string(*id),
                ManifestItem{std::string(*href), std::string(attributes.value("media-type").value_or("")),
                             optionalString(attributes.value("fallback"))});
        }
    }

    if (local == "itemref") {
        if (std::optional<std::string_view> idref = attributes.value("idref")) {
            // An idref listed twice stays twice in the spine, but the properties kept are those of
            // its last itemref.
            spine.emplace_back(*idref);
            spineProperties.insert_or_assign(std::string(*idref), std::string(attributes.value("properties").value_or("")));
        }
    }

    if (local == "meta") {
        metadataProperty = optionalString(attributes.value("property"));
        // What is kept for a meta is set afresh, so that nothing of an earlier one reaches
        // endElement. Only a refines value of the form "#id" is taken, and it is stored without
        // the "#" to compare with an entry's id.
        metadataRefines.reset();
        if (std::optional<std::string_view> refines = attributes.value("refines");
            refines && refines->starts_with('#') && inPackageMetadata)
            metadataRefines = std::string(refines->substr(1));
        metadataScheme = optionalString(attributes.value("scheme"));
        metadataValue.clear();
        if (attributes.value("name") == "viewport") viewport = optionalString(attributes.value("content"));
    }

    // The first svg with a viewBox settles all three values; until one comes, each further svg
    // replaces them.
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
    }
    switch (collecting) {
        case Collecting::title: titles.back().text += text; break;
        case Collecting::creator: creators.back().text += text; break;
        case Collecting::identifier: identifiers.back().text += text; break;
        case Collecting::nothing: break;
    }
}

void PublicationXML::endElement(XMLEventParser&, std::string_view name) {
    // The value is complete only at the end tag. A child element inside the meta would have
    // cleared `element`, so such a meta is not stored. A later rendition:layout replaces an
    // earlier one.
    if (element == "meta" && metadataProperty == "rendition:layout")
        renditionLayout = std::string(trimmedWhiteSpace(metadataValue));
    if (element == "meta" && metadataRefines && metadataProperty) {
        refinements.push_back({std::move(*metadataRefines), *metadataProperty, metadataScheme,
                               std::string(trimmedWhiteSpace(metadataValue))});
        metadataRefines.reset();
    }
    const std::string_view local = localName(name);
    if (local == "metadata" && metadataDepth > 0) --metadataDepth;
    if (local == "collection" && collectionDepth > 0) --collectionDepth;
    // Whatever ended: text after a nested element's end is not collected.
    element.clear();
    collecting = Collecting::nothing;
}

// A document that does not parse gives no partial facts: the collector is dropped and
// invalidArchive is thrown, which the pageLayout that takes chapter bytes turns into default
// sizes.
PublicationXML parsePublicationXML(ByteView document) {
    PublicationXML collector;
    XMLEventParser parser(document);
    if (!parser.parse(collector)) throw ImportFailure::invalidArchive();
    return collector;
}

}  // namespace quillary::document_import
