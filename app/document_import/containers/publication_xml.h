#pragma once

// The collector of the few facts the import takes from an EPUB's XML documents: the container
// document (rootfile), the package document (manifest, spine, metadata, cover) and chapter
// documents (title, viewport, SVG size). One collector serves all three; each parse starts a
// fresh one and the caller takes the fields that matter for that document.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/catalog/publication_page.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

class PublicationXML : public XMLEventDelegate {
public:
    // One title, creator or identifier of the package's own metadata (a collection's metadata
    // is left out), its text as written.
    struct MetadataEntry {
        std::optional<std::string> id;
        std::string text;
        std::optional<std::string> role;  // a creator's older role attribute (opf:role)

        friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
    };
    // A meta element that refines another element of the metadata (refines="#id").
    struct Refinement {
        std::string refines;  // the id, without its "#"
        std::string property;
        std::optional<std::string> scheme;
        std::string value;  // trimmed

        friend bool operator==(const Refinement&, const Refinement&) = default;
    };
    // One manifest item with an id and an href, whatever its media type.
    struct ManifestItem {
        std::string href;
        std::string mediaType;  // empty when absent
        std::optional<std::string> fallback;

        friend bool operator==(const ManifestItem&, const ManifestItem&) = default;
    };

    std::optional<std::string> coverPath;   // href of the last manifest item with "cover-image"
    std::optional<std::string> rootfile;    // full-path of the first rootfile that has one
    std::string title;                      // text of every title element, run together (a chapter's title)
    bool rightToLeft = false;               // spine page-progression-direction is exactly "rtl"
    std::map<std::string, std::string> manifest;  // item id → href, chapter media types only
    std::map<std::string, ManifestItem> items;    // item id → the item, every media type; a later id replaces
    std::vector<MetadataEntry> titles;            // dc:title elements in document order
    std::vector<MetadataEntry> creators;          // dc:creator elements in document order
    std::vector<MetadataEntry> identifiers;       // dc:identifier elements in document order
    std::vector<Refinement> refinements;          // in document order
    std::optional<std::string> uniqueIdentifierID;  // unique-identifier of the package element
    std::vector<std::string> spine;               // itemref idrefs in document order
    std::optional<std::string> renditionLayout;   // trimmed text of meta property="rendition:layout"
    std::map<std::string, std::string> spineProperties;  // itemref idref → its properties ("" when absent)
    std::optional<std::string> viewport;          // content of meta name="viewport"
    std::optional<std::string> svgViewBox;        // of the first svg element with a viewBox
    std::optional<std::string> svgWidth;
    std::optional<std::string> svgHeight;

    // The state of the parse.
    std::optional<std::string> metadataProperty;  // property of the meta element being read
    std::optional<std::string> metadataRefines;   // and what it refines, without the "#"
    std::optional<std::string> metadataScheme;
    std::string metadataValue;                    // its text so far
    std::string element;                          // local name of the last element start; emptied at every end
    int metadataDepth = 0;                        // metadata elements open
    int collectionDepth = 0;                      // collection elements open
    // The list whose last entry takes the text; reset at every end.
    enum class Collecting { nothing, title, creator, identifier } collecting = Collecting::nothing;

    // The book's title from a package document: the title refined as "main" (else the first
    // title that is not a subtitle), followed by ": " and the first subtitle when there is one;
    // runs of XML white space read as one space and the ends trimmed. Empty titles are passed over.
    std::string bookTitle() const;
    // The creators joined with ", ", in document order, those of another role than author (a
    // marc:relators role other than "aut", or an older opf:role other than "aut") after the
    // others; white space as for the title.
    std::string bookAuthor() const;
    // The text of the identifier the package names as its unique one, else of the first
    // identifier; nothing when the package has none.
    std::optional<std::string> uniqueIdentifier() const;

    // Called on the facts of a package document: the page box and spread placement of the
    // chapter `chapter` whose spine idref is `idref`, or nothing for a reflowable chapter. A
    // chapter that does not parse only loses its size facts (600 × 830). Never fails.
    std::optional<catalog::FixedPageLayout> pageLayout(ByteView chapter, std::string_view idref) const;
    // The same from the chapter's facts, parsed once by the caller (nothing when it did not parse).
    std::optional<catalog::FixedPageLayout> pageLayout(const std::optional<PublicationXML>& chapter,
                                                       std::string_view idref) const;
    // Whether the package makes the chapter of spine idref `idref` pre-paginated.
    bool isPrePaginated(std::string_view idref) const;

    // What a spine item is read as, from a package document.
    struct SpineDocument {
        std::string href;      // as the manifest writes it
        bool isImage = false;  // an image to show as a page of its own

        friend bool operator==(const SpineDocument&, const SpineDocument&) = default;
    };
    // The chapter of spine idref `idref`: its manifest item when that is a chapter, else the
    // first chapter its fallback chain leads to; when the chain leads to none, the first image
    // (JPEG, PNG, GIF or WebP) on it. Nothing when the id names no item, or the chain (which ends
    // where it would come round again) holds neither.
    std::optional<SpineDocument> spineDocument(std::string_view idref) const;

    void startElement(XMLEventParser& parser, std::string_view name, const XMLAttributes& attributes) override;
    void characters(XMLEventParser& parser, std::string_view text) override;
    void endElement(XMLEventParser& parser, std::string_view name) override;
};

// The manifest keeps only items of these media types.
bool isChapterMediaType(std::string_view mediaType);
// The images a spine item may be shown as when no chapter stands in for it.
bool isPageImageMediaType(std::string_view mediaType);

// Text of metadata as it is shown: every run of XML white space (space, tab, line feed, carriage
// return) read as one space, the ends trimmed of every kind of white space.
std::string collapsedMetadataText(std::string_view text);

// The part of a qualified name after its last ":" (dc:title → title); a name without such a
// part is kept whole.
std::string_view localName(std::string_view qualifiedName);

// The number a whole text spells in the C locale's floating-point syntax (sign, decimal or
// hexadecimal digits, exponent, "inf", "nan"); nothing for leading white space, an empty text or
// anything left over.
std::optional<double> readsAsNumber(std::string_view text);

// Parses one document with a fresh collector. A document that does not parse (not well-formed,
// or beyond the entity expansion limits) throws ImportFailure::invalidArchive and gives no facts.
PublicationXML parsePublicationXML(ByteView document);

}  // namespace quillary::document_import
