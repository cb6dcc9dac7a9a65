/*
 * Indexes the styles of styles.xml and content.xml and resolves which properties apply to a page
 * or shape; the readers for lengths, integers, colours and fills and the JSON codecs live here
 * too. The constructor fills tables under "|"-joined keys and then checks every chain of common
 * styles, so lookups start from a complete index. resolve layers default, master, own and direct
 * properties, later ones overwriting earlier ones, and records the origin of each value. Duplicate
 * or looping styles throw, whereas a reference to a missing style is collected as unresolved text
 * for the caller to report.
 */
#include "presentation/slide_odp/odp_styles.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/json.h"
#include "base/utf8.h"
#include "presentation/slide_core/model/model_json_support.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_odp/odp_namespaces.h"

namespace quillary::slides {

namespace {

// These spellings are the JSON values read and written by the codec below and are also part of the
// loop check in chain, so each must stay distinct.
constexpr detail::RawNames<ODPStyleOrigin::Kind, 5> originKindNames{{
    {ODPStyleOrigin::Kind::direct, "direct"},
    {ODPStyleOrigin::Kind::automatic, "automatic"},
    {ODPStyleOrigin::Kind::named, "named"},
    {ODPStyleOrigin::Kind::defaultStyle, "defaultStyle"},
    {ODPStyleOrigin::Kind::master, "master"},
}};

// Builds the table keys. Automatic styles use part, family and name, as in
// "content.xml|graphic|gr1"; common styles use family and name, as in "graphic|gr1". Adding and
// looking up must use the same pieces in the same order.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string result;
    bool first = true;
    for (std::string_view piece : pieces) {
        if (!first) result.push_back('|');
        result.append(piece);
        first = false;
    }
    return result;
}

// The result points into the table, so it is usable only while that entry stays in place; null
// means the key is absent.
const ODPStyleIndex::Record* find(const ODPStyleIndex::Records& table, std::string_view key) {
    auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

// Properties and origins are written as a pair, so each merged value has an origin under the same
// key and a later merge replaces both.
void merge(ODPResolvedStyle& resolved, const ODPStyleIndex::Record& record, const ODPStyleOrigin& origin) {
    for (const auto& [key, value] : record.properties) {
        resolved.properties.insert_or_assign(key, value);
        resolved.origins.insert_or_assign(key, origin);
    }
}

std::optional<std::string> attributeText(const MarkupNode& node, std::string_view namespaceURI,
                                         std::string_view localName) {
    auto value = odfAttribute(node, namespaceURI, localName);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Optional sign, digits with at most one decimal point (at least one digit), optional exponent.
bool isPlainDecimal(std::string_view text) {
    std::size_t index = 0;
    if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." alone does
    // not.
    std::size_t digits = 0;
    while (index < text.size() && text[index] >= '0' && text[index] <= '9') ++index, ++digits;
    if (index < text.size() && text[index] == '.') {
        ++index;
        while (index < text.size() && text[index] >= '0' && text[index] <= '9') ++index, ++digits;
    }
    if (digits == 0) return false;
    if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
        ++index;
        if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
        // An exponent mark needs digits of its own: "1e3" passes, "1e" and "1e+" do not.
        std::size_t exponentDigits = 0;
        while (index < text.size() && text[index] >= '0' && text[index] <= '9') ++index, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    // Anything left over, a trailing space included, makes the text invalid.
    return index == text.size();
}

// The value of a plain decimal number; nullopt when it is not one or does not fit a double.
std::optional<double> parseDecimal(std::string_view text) {
    // from_chars would also accept words such as "inf" and "nan"; the form check keeps them out.
    // It also guarantees at least one character for the front() call below.
    if (!isPlainDecimal(text)) return std::nullopt;
    // from_chars reads the C locale's form but refuses a leading "+".
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The ASCII form of a hexadecimal digit, fullwidth forms folded; 0 for anything else.
char asciiHexDigit(char32_t scalar) {
    if ((scalar >= U'0' && scalar <= U'9') || (scalar >= U'a' && scalar <= U'f') || (scalar >= U'A' && scalar <= U'F'))
        return static_cast<char>(scalar);
    if (scalar >= U'\uFF10' && scalar <= U'\uFF19') return static_cast<char>(U'0' + (scalar - U'\uFF10'));
    if (scalar >= U'\uFF21' && scalar <= U'\uFF26') return static_cast<char>(U'A' + (scalar - U'\uFF21'));
    if (scalar >= U'\uFF41' && scalar <= U'\uFF46') return static_cast<char>(U'a' + (scalar - U'\uFF41'));
    // The result cannot be mistaken for the digit '0', which has a nonzero character code, so
    // callers can test it as a condition.
    return 0;
}

}  // namespace

std::string_view rawValue(ODPStyleOrigin::Kind kind) { return detail::rawName(originKindNames, kind); }

std::optional<ODPStyleOrigin::Kind> odpStyleOriginKindFromRawValue(std::string_view raw) {
    return detail::fromRawName(originKindNames, raw);
}

// ---- Building ------------------------------------------------------------------------------

ODPStyleIndex::ODPStyleIndex(const MarkupNode& content, const MarkupNode& styles, const ReadOptions& options)
    : inheritanceLimit(options.limits.maxXMLDepth) {
    // Common and default styles of both parts share one table each, so the same family and name in
    // both parts counts as a duplicate. Automatic styles carry the part in their key and may
    // repeat across parts.
    for (const auto& [root, part] : {std::pair<const MarkupNode*, std::string_view>{&styles, "styles.xml"},
                                     std::pair<const MarkupNode*, std::string_view>{&content, "content.xml"}}) {
        for (const MarkupNodePtr& child : root->childElements()) {
            if (child->namespaceURI() != ODFNS::office) continue;
            if (child->name() == "styles") addContainer(*child, part, false);
            if (child->name() == "automatic-styles") addContainer(*child, part, true);
        }
    }

    if (MarkupNodePtr masterStyles = styles.childNamed("master-styles", ODFNS::office)) {
        for (const MarkupNodePtr& page : odfChildElements(*masterStyles, ODFNS::style, "master-page")) {
            auto name = attributeText(*page, ODFNS::style, "name");
            // A master page without a name is an error here, unlike a page layout without one,
            // which addContainer skips.
            if (!name || masters.contains(*name)) throw SlideError::corruptedPackage("不正または重複master-page");
            // Either attribute may be absent. resolve then has no master style to merge, and
            // pageSize fails if it is the layout that is missing.
            masters.emplace(std::move(*name), Master{attributeText(*page, ODFNS::draw, "style-name"),
                                                     attributeText(*page, ODFNS::style, "page-layout-name")});
        }
    }

    // Has to wait until both parts are loaded, since a parent may be declared after its child or
    // in the other part.
    checkNamedChains();
}

void ODPStyleIndex::addContainer(const MarkupNode& container, std::string_view part, bool automaticScope) {
    for (const MarkupNodePtr& element : container.childElements()) {
        if (element->namespaceURI() != ODFNS::style) continue;
        const std::string_view localName = element->name();

        if (localName == "page-layout") {
            auto name = attributeText(*element, ODFNS::style, "name");
            if (!name) continue;
            if (layouts.contains(*name)) throw SlideError::corruptedPackage("重複page-layout: " + *name);
            layouts.emplace(std::move(*name), styleProperties(*element));
            continue;
        }
        if (localName != "style" && localName != "default-style") continue;
        auto family = attributeText(*element, ODFNS::style, "family");
        // A style without a family could not be looked up, so it is passed over without an error.
        if (!family) continue;

        // The element name decides before the scope does: a default-style inside automatic-styles
        // still goes to the defaults.
        const auto kind = localName == "default-style" ? ODPStyleOrigin::Kind::defaultStyle
                          : automaticScope             ? ODPStyleOrigin::Kind::automatic
                                                       : ODPStyleOrigin::Kind::named;
        Record record;
        record.name = attributeText(*element, ODFNS::style, "name").value_or("");
        record.family = *family;
        record.parent = attributeText(*element, ODFNS::style, "parent-style-name");
        record.properties = styleProperties(*element);
        // Uses the name set above; an unnamed record, as default styles may be, gets an origin
        // without a name.
        record.origin = ODPStyleOrigin{kind, std::string(part),
                                       record.name.empty() ? std::nullopt : std::optional<std::string>(record.name)};

        switch (kind) {
            case ODPStyleOrigin::Kind::named: {
                std::string key = joined({record.family, record.name});
                // A missing name is treated like a repeated one, because both would leave the key
                // ambiguous.
                if (record.name.empty() || named.contains(key)) throw SlideError::corruptedPackage("重複named style");
                named.emplace(std::move(key), std::move(record));
                break;
            }
            case ODPStyleOrigin::Kind::automatic: {
                std::string key = joined({part, record.family, record.name});
                if (record.name.empty() || automatic.contains(key))
                    throw SlideError::corruptedPackage("重複automatic style");
                automatic.emplace(std::move(key), std::move(record));
                break;
            }
            // Only default styles get here. They are keyed by family alone, so there can be one
            // for each family across both parts.
            default: {
                if (defaults.contains(record.family)) throw SlideError::corruptedPackage("重複default style");
                // The key is copied first because the record that holds it is moved in the next
                // call.
                std::string key = record.family;
                defaults.emplace(std::move(key), std::move(record));
                break;
            }
        }
    }
}

// Every chain of common styles must end without a loop and within the limit, so that a broken
// style table fails the document when it opens rather than some page later. Each common style
// is walked from itself; the depth of every style met is remembered, so the whole table takes
// one pass however long its chains are.
void ODPStyleIndex::checkNamedChains() const {
    // Marks a record on the current path. Finished records hold depths of 1 or more, so the two
    // cannot be confused.
    constexpr std::int64_t walking = -1;
    std::unordered_map<const Record*, std::int64_t> depths;  // records in the chain, this one included
    std::vector<const Record*> path;
    for (const auto& [key, start] : named) {
        // Already measured as an ancestor of an earlier style.
        if (depths.contains(&start)) continue;
        path.clear();
        const Record* current = &start;
        std::int64_t above = 0;  // records beyond the path whose depth is already known
        while (current) {
            auto known = depths.find(current);
            if (known != depths.end()) {
                // Meeting a record still marked as walking means that the path has come back to
                // itself.
                if (known->second == walking) throw SlideError::corruptedPackage("ODP styleの循環: " + current->name);
                above = known->second;
                break;
            }
            // Stops a long chain while it is being walked; the check after the loop adds the part
            // whose depth was already known.
            if (static_cast<std::int64_t>(path.size()) >= inheritanceLimit)
                throw SlideError::limitExceeded("ODP style継承の深さ");
            depths.emplace(current, walking);
            path.push_back(current);
            // A parent name without a record ends the walk quietly here; chain reports it as
            // unresolved when a style that uses it is resolved.
            current = current->parent ? find(named, joined({current->family, *current->parent})) : nullptr;
        }
        // With a limit of 3, two new records above an ancestor of known depth 2 make 4 and fail.
        if (static_cast<std::int64_t>(path.size()) + above > inheritanceLimit)
            throw SlideError::limitExceeded("ODP style継承の深さ");
        // Depths are assigned from the far end back to the start. For a child, its parent and a
        // base, the base gets 1, the parent 2 and the child 3; another child of that parent later
        // finds 2 and gets 3 itself.
        for (std::size_t index = path.size(); index-- > 0;) depths[path[index]] = ++above;
    }
}

// ---- Resolving -----------------------------------------------------------------------------

std::vector<const ODPStyleIndex::Record*> ODPStyleIndex::chain(const Record& start, std::string_view family,
                                                               std::vector<std::string>& unresolved) const {
    // Part and kind belong to the identity because an automatic style may have the same family and
    // name as the common style it inherits from, which is not a loop.
    std::set<std::string, std::less<>> visited;
    std::vector<const Record*> records;
    const Record* current = &start;
    while (true) {
        std::string identity =
            joined({current->origin.part, rawValue(current->origin.kind), current->family, current->name});
        if (!visited.insert(std::move(identity)).second)
            throw SlideError::corruptedPackage("ODP styleの循環: " + current->name);
        // The starting record counts as well. With a limit of 3, a chain of three common styles
        // resolves, but an automatic style placed on top of it makes a fourth record and fails.
        if (static_cast<std::int64_t>(records.size()) >= inheritanceLimit)
            throw SlideError::limitExceeded("ODP style継承の深さ");
        records.push_back(current);
        if (!current->parent) break;
        // Parents are sought among the common styles only, so an automatic style is never
        // inherited from.
        const Record* parent = find(named, joined({family, *current->parent}));
        if (!parent) {
            // The records found so far are still returned, and the gap is noted in a form like
            // "parent:graphic:Base".
            unresolved.push_back("parent:" + std::string(family) + ":" + *current->parent);
            break;
        }
        current = parent;
    }
    // Ordered from the style itself to its furthest ancestor, which is why resolve walks the
    // result backwards.
    return records;
}

ODPResolvedStyle ODPStyleIndex::resolve(std::optional<std::string_view> styleName, std::string_view family,
                                        std::string_view part, std::optional<std::string_view> masterPage,
                                        const ODPProperties& direct) const {
    ODPResolvedStyle resolved;
    // Merged first, so everything that follows can override it.
    if (const Record* defaultStyle = find(defaults, family)) merge(resolved, *defaultStyle, defaultStyle->origin);

    // For any other family the master page name is ignored.
    if (masterPage && family == "drawing-page") {
        auto master = masters.find(*masterPage);
        if (master == masters.end()) {
            resolved.unresolved.push_back("master:" + std::string(*masterPage));
        } else if (const auto& style = master->second.style) {
            // Master pages are read from styles.xml alone, so their automatic styles are looked up
            // under that part, whatever part the caller names.
            const Record* start = find(automatic, joined({"styles.xml", family, *style}));
            if (!start) start = find(named, joined({family, *style}));
            if (!start) {
                resolved.unresolved.push_back("master-style:" + *style);
            } else {
                // The whole chain is credited to the master page by its name, not to the separate
                // styles that supplied the values.
                const ODPStyleOrigin origin{ODPStyleOrigin::Kind::master, "styles.xml", std::string(*masterPage)};
                auto records = chain(*start, family, resolved.unresolved);
                for (auto record = records.rbegin(); record != records.rend(); ++record) merge(resolved, **record, origin);
            }
        }
    }

    if (styleName) {
        // An automatic style of the caller's part takes precedence over a common style of the same
        // name.
        const Record* start = find(automatic, joined({part, family, *styleName}));
        if (!start) start = find(named, joined({family, *styleName}));
        if (!start) {
            resolved.unresolved.push_back("style:" + std::string(family) + ":" + std::string(*styleName));
        } else {
            // Ancestors are merged first: if the parent says "none" for a fill and the child says
            // "solid", the result is "solid" with the child as its origin.
            auto records = chain(*start, family, resolved.unresolved);
            for (auto record = records.rbegin(); record != records.rend(); ++record)
                merge(resolved, **record, (*record)->origin);
        }
    }

    const ODPStyleOrigin directOrigin{ODPStyleOrigin::Kind::direct, std::string(part), std::nullopt};
    // Direct values come last and therefore override every style.
    for (const auto& [key, value] : direct) {
        resolved.properties.insert_or_assign(key, value);
        resolved.origins.insert_or_assign(key, directOrigin);
    }
    return resolved;
}

Size ODPStyleIndex::pageSize(std::optional<std::string_view> masterPage) const {
    // Unlike resolve, which collects gaps, every missing link from master page to layout to size
    // ends in this one error, as there is no size to fall back on.
    auto unresolvable = [] { return SlideError::corruptedPackage("ODPのmaster/page-layout寸法が解決できません"); };
    if (!masterPage) throw unresolvable();
    auto master = masters.find(*masterPage);
    if (master == masters.end() || !master->second.layout) throw unresolvable();
    auto layout = layouts.find(*master->second.layout);
    if (layout == layouts.end()) throw unresolvable();
    auto width = layout->second.find(ODFNS::key(ODFNS::fo, "page-width"));
    auto height = layout->second.find(ODFNS::key(ODFNS::fo, "page-height"));
    if (width == layout->second.end() || height == layout->second.end()) throw unresolvable();
    const Size size{odfLength(width->second), odfLength(height->second)};
    // odfLength lets zero and negative values through, so they are refused here.
    if (!(size.width > 0) || !(size.height > 0)) throw SlideError::corruptedPackage("不正なODPページ寸法");
    return size;
}

ODPProperties automaticStyleProperties(std::optional<std::string_view> styleName, std::string_view family,
                                       std::string_view part, const ODPStyleIndex::Records& table) {
    if (!styleName) return {};
    // Reads a single record and follows no parent. The three-part key matches the automatic table;
    // the common styles are keyed without a part and would not be found.
    const ODPStyleIndex::Record* record = find(table, joined({part, family, *styleName}));
    return record ? record->properties : ODPProperties{};
}

// ---- Values --------------------------------------------------------------------------------

double odfLength(std::string_view text) {
    // The one length accepted without a unit; "0.0" or "12" alone fails.
    if (text == "0") return 0;
    static constexpr std::pair<std::string_view, double> units[] = {
        {"cm", 72.0 / 2.54}, {"mm", 72.0 / 25.4}, {"in", 72.0}, {"pt", 1.0}, {"pc", 12.0},
    };
    // Results are in points: "2.54cm" is 2.54 × 72 / 2.54 = 72, and "1in" is 72 as well. The sign
    // is kept, so callers that need a size check it themselves.
    for (const auto& [suffix, factor] : units) {
        if (!text.ends_with(suffix)) continue;
        if (auto value = parseDecimal(text.substr(0, text.size() - suffix.size()))) {
            const double points = *value * factor;
            if (std::isfinite(points)) return points;
        }
        // No text can end in two of these units, so a bad number before a matching one goes
        // straight to the error.
        break;
    }
    throw SlideError::corruptedPackage("不正または未対応のODF長さ: " + std::string(text));
}

std::optional<std::int64_t> odfInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also refuses a bare sign and a second one, such as "+-5", because the remainder must be
    // digits and nothing else.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Read as unsigned so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > largest) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // A negative number may be one larger in magnitude than a positive one. For
    // 9223372036854775808 the minimum is returned directly, since that magnitude does not fit the
    // signed type and could not be negated there.
    if (magnitude > largest + 1) return std::nullopt;
    return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

Color odpColor(std::string_view text) {
    std::string digits;
    std::size_t position = 0;
    std::size_t characters = 0;
    bool valid = true;
    // Counts characters, not bytes, because a fullwidth digit takes three bytes in UTF-8 but is
    // still one digit.
    while (position < text.size() && valid) {
        auto scalar = utf8::decodeStrict(text, position);
        if (!scalar) {
            valid = false;
            break;
        }
        position += scalar->length;
        if (characters++ == 0) {
            valid = scalar->value == U'#';
        } else if (char digit = asciiHexDigit(scalar->value)) {
            // Digits are stored in upper case, so "#1a2b3c" gives "1A2B3C".
            digits.push_back(digit >= 'a' && digit <= 'f' ? static_cast<char>(digit - 'a' + 'A') : digit);
        } else {
            valid = false;
        }
    }
    // Seven characters are the "#" and six digits; the short form "#abc" and an empty text both
    // fail.
    if (!valid || characters != 7) throw SlideError::corruptedPackage("不正なODP色");
    return Color::rgb(std::move(digits));
}

std::optional<Fill> odpFill(const ODPProperties& properties) {
    auto fill = properties.find(ODFNS::key(ODFNS::draw, "fill"));
    // nullopt means that no usable fill is stated, while an explicit "none" yields a fill of its
    // own. Other kinds, and "solid" without a colour, also end as nullopt.
    if (fill == properties.end()) return std::nullopt;
    if (fill->second == "none") return Fill::none();
    if (fill->second != "solid") return std::nullopt;
    auto color = properties.find(ODFNS::key(ODFNS::draw, "fill-color"));
    if (color == properties.end()) return std::nullopt;
    return Fill::solid(odpColor(color->second));
}

ODPProperties styleProperties(const MarkupNode& element) {
    ODPProperties properties;
    for (const MarkupNodePtr& child : element.childElements()) {
        if (child->namespaceURI() != ODFNS::style || !child->name().ends_with("-properties")) continue;
        // All the property children of a style share one map, so a key repeated in a later child
        // replaces the earlier value.
        for (const auto& attribute : child->attributes())
            properties.insert_or_assign(std::string(attribute.key()), std::string(attribute.value()));
    }
    return properties;
}

std::optional<std::string_view> odfAttribute(const MarkupNode& node, std::string_view namespaceURI,
                                             std::string_view localName) {
    return node.attribute(ODFNS::key(namespaceURI, localName));
}

std::vector<MarkupNodePtr> odfChildElements(const MarkupNode& node, std::string_view namespaceURI,
                                            std::string_view localName) {
    std::vector<MarkupNodePtr> children;
    // Looks at direct children only and keeps document order; content entries that hold no node
    // are passed over.
    for (const auto& entry : node.content()) {
        const MarkupNode* child = entry.nodePointer();
        if (child && child->namespaceURI() == namespaceURI && child->name() == localName)
            children.push_back(entry.node());
    }
    return children;
}

}  // namespace quillary::slides

namespace quillary::json {

using namespace quillary::slides;

ODPStyleOrigin::Kind Codec<ODPStyleOrigin::Kind>::decode(const Json& value) {
    return slides::detail::decodeRawName(originKindNames, value, "Kind");
}

Json Codec<ODPStyleOrigin::Kind>::encode(ODPStyleOrigin::Kind value) {
    return slides::detail::encodeRawName(originKindNames, value);
}

ODPStyleOrigin Codec<ODPStyleOrigin>::decode(const Json& value) {
    ODPStyleOrigin origin;
    // Kind and part must be present, while the name may be missing, as it is for direct values.
    origin.kind = required<ODPStyleOrigin::Kind>(value, "kind");
    origin.part = required<std::string>(value, "part");
    origin.name = optional<std::string>(value, "name");
    return origin;
}

Json Codec<ODPStyleOrigin>::encode(const ODPStyleOrigin& value) {
    Json object = Json::object();
    object["kind"] = json::encode(value.kind);
    object["part"] = value.part;
    putOptional(object, "name", value.name);
    return object;
}

ODPResolvedStyle Codec<ODPResolvedStyle>::decode(const Json& value) {
    ODPResolvedStyle style;
    // Map keys are constant and have to be copied; the texts can be moved.
    for (auto& [key, text] : required<std::map<std::string, std::string>>(value, "properties"))
        style.properties.emplace(key, std::move(text));
    for (auto& [key, origin] : required<std::map<std::string, ODPStyleOrigin>>(value, "origins"))
        style.origins.emplace(key, std::move(origin));
    style.unresolved = required<std::vector<std::string>>(value, "unresolved");
    return style;
}

Json Codec<ODPResolvedStyle>::encode(const ODPResolvedStyle& value) {
    Json properties = Json::object();
    for (const auto& [key, text] : value.properties) properties[key] = text;
    Json origins = Json::object();
    for (const auto& [key, origin] : value.origins) origins[key] = json::encode(origin);
    // All three members are written even when empty, because decode requires each of them.
    Json object = Json::object();
    object["properties"] = std::move(properties);
    object["origins"] = std::move(origins);
    object["unresolved"] = json::encode(value.unresolved);
    return object;
}

}  // namespace quillary::json
