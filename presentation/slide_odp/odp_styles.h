#pragma once

// The formatting of an ODP document as its styles state it: common ("named") and default styles
// of styles.xml, automatic styles of both styles.xml and content.xml, page layouts and master
// pages, gathered once when the document is opened. Resolution merges property maps along
// inheritance and records where each value came from; it does not interpret the values, which
// is the page reader's work. Also the small value parsers the page reader shares: ODF lengths,
// "#RRGGBB" colours and fills.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "presentation/slide_core/model/model_fill.h"
#include "presentation/slide_core/model/model_values.h"
#include "presentation/slide_core/package_limits.h"
#include "presentation/slide_core/xml/markup_node.h"

namespace quillary::slides {

// Property keys are the XML reader's attribute keys (namespace URI + "|" + local name, or the
// bare name of an unprefixed attribute); values are the attribute texts as written.
using ODPProperties = std::map<std::string, std::string, std::less<>>;

// Where one effective property value came from.
struct ODPStyleOrigin {
    // Stored as the case name.
    enum class Kind { direct, automatic, named, defaultStyle, master };

    Kind kind = Kind::direct;
    std::string part;                 // "styles.xml" or "content.xml"
    std::optional<std::string> name;  // the style or master page; absent for direct values and unnamed defaults

    friend bool operator==(const ODPStyleOrigin&, const ODPStyleOrigin&) = default;
};

std::string_view rawValue(ODPStyleOrigin::Kind kind);
std::optional<ODPStyleOrigin::Kind> odpStyleOriginKindFromRawValue(std::string_view raw);

struct ODPResolvedStyle {
    ODPProperties properties;                                       // the effective value per key
    std::map<std::string, ODPStyleOrigin, std::less<>> origins;     // for every key of `properties`
    std::vector<std::string> unresolved;                            // references that led nowhere, in order met

    friend bool operator==(const ODPResolvedStyle&, const ODPResolvedStyle&) = default;
};

// The styles of one document. A value: built once at opening, then only read.
struct ODPStyleIndex {
    struct Record {
        std::string name;  // empty for an unnamed default style
        std::string family;
        std::optional<std::string> parent;
        ODPProperties properties;
        ODPStyleOrigin origin;

        friend bool operator==(const Record&, const Record&) = default;
    };

    struct Master {
        std::optional<std::string> style;   // draw:style-name
        std::optional<std::string> layout;  // style:page-layout-name

        friend bool operator==(const Master&, const Master&) = default;
    };

    using Records = std::map<std::string, Record, std::less<>>;

    Records named;      // family + "|" + name
    Records automatic;  // part + "|" + family + "|" + name
    Records defaults;   // family
    std::map<std::string, Master, std::less<>> masters;  // master page name
    std::int64_t inheritanceLimit = PackageLimits::standard().maxXMLDepth;  // most records in one parent chain
    std::map<std::string, ODPProperties, std::less<>> layouts;  // page layout name

    ODPStyleIndex() = default;

    // The index of the two parsed roots; the limit is the options' maxXMLDepth. Fails with
    // corruptedPackage on duplicate or nameless styles, layouts and master pages, and with the
    // errors of resolution when a chain of common styles loops or runs too deep.
    ODPStyleIndex(const MarkupNode& content, const MarkupNode& styles, const ReadOptions& options);

    // The effective properties of a style: the family's default style, then (for the family
    // "drawing-page" only) the master page's style chain, then the style's own chain, then
    // `direct`, each later value replacing an earlier one. Fails with corruptedPackage "ODP style
    // の循環: " + name when a chain meets a style twice, and limitExceeded "ODP style継承の深さ"
    // when it holds more than `inheritanceLimit` records.
    ODPResolvedStyle resolve(std::optional<std::string_view> styleName, std::string_view family, std::string_view part,
                             std::optional<std::string_view> masterPage, const ODPProperties& direct = {}) const;

    // The page size of a master page from its page layout, in points. Fails with corruptedPackage
    // when the master, its layout or either dimension is missing or not positive, or with
    // odfLength's error.
    Size pageSize(std::optional<std::string_view> masterPage) const;

    friend bool operator==(const ODPStyleIndex&, const ODPStyleIndex&) = default;

private:
    std::vector<const Record*> chain(const Record& start, std::string_view family,
                                     std::vector<std::string>& unresolved) const;
    void addContainer(const MarkupNode& container, std::string_view part, bool automaticScope);
    void checkNamedChains() const;
};

// The own properties of the automatic style stored under part + "|" + family + "|" + styleName,
// without inheritance; empty when styleName is absent or no such style exists.
ODPProperties automaticStyleProperties(std::optional<std::string_view> styleName, std::string_view family,
                                       std::string_view part, const ODPStyleIndex::Records& table);

// An ODF length in points: a number written in the C locale (optional sign, digits, decimal
// point, exponent; nothing around it) followed by cm, mm, in, pt or pc; "0" alone is 0. Fails
// with corruptedPackage "不正または未対応のODF長さ: " + text otherwise, and for a value that is
// not finite.
double odfLength(std::string_view text);

// A count written as whole decimal text (text:c, repeats, spans): an optional sign, then digits
// only, nothing around them; nullopt for anything else and for values beyond 64 bits.
std::optional<std::int64_t> odfInteger(std::string_view text);

// "#" and six hexadecimal digits (fullwidth digits folded to ASCII) as an upper-case rgb colour.
// Fails with corruptedPackage "不正なODP色" for anything else.
Color odpColor(std::string_view text);

// The fill of a property map: none for draw:fill "none", solid for "solid" with a fill colour;
// absent for no draw:fill, a solid fill without colour, and gradients, hatches and bitmaps.
// Fails only with odpColor's error.
std::optional<Fill> odpFill(const ODPProperties& properties);

// The attributes of a style element's properties children (style:*-properties), a later
// child's value replacing an earlier one.
ODPProperties styleProperties(const MarkupNode& element);

// The attribute in that namespace with that local name.
std::optional<std::string_view> odfAttribute(const MarkupNode& node, std::string_view namespaceURI,
                                             std::string_view localName);

// The element children in that namespace with that local name, in document order.
std::vector<MarkupNodePtr> odfChildElements(const MarkupNode& node, std::string_view namespaceURI,
                                            std::string_view localName);

}  // namespace quillary::slides

// JSON forms: {"kind","part","name"} and {"properties","origins","unresolved"} (include
// "base/json.h" to use them).
namespace quillary::json {

template <>
struct Codec<slides::ODPStyleOrigin::Kind, void> {
    static slides::ODPStyleOrigin::Kind decode(const Json& value);
    static Json encode(slides::ODPStyleOrigin::Kind value);
};
template <>
struct Codec<slides::ODPStyleOrigin, void> {
    static slides::ODPStyleOrigin decode(const Json& value);
    static Json encode(const slides::ODPStyleOrigin& value);
};
template <>
struct Codec<slides::ODPResolvedStyle, void> {
    static slides::ODPResolvedStyle decode(const Json& value);
    static Json encode(const slides::ODPResolvedStyle& value);
};

}  // namespace quillary::json
