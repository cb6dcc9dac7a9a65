// Theme parts, slide layouts and slide masters as the package states them. Nothing is inherited
// or resolved here: the layout engine asks for layouts and masters one part at a time.

#include <map>
#include <string>
#include <utility>

#include "presentation/slide_pptx/reader/pptx_reader.h"
#include "presentation/slide_pptx/reader/pptx_reader_detail.h"

namespace quillary::slides {

namespace {

// Reads themes, theme overrides, slide layouts and slide masters into plain values.
// readSourceThemes picks theme parts by content type and hands each path to readThemePart; the
// layout and master readers are given a path by their caller. Those two work alike: parse, check
// the root and shape tree, load the relationships, then collect names, shapes, backgrounds and
// colour mapping, with a warning for children they do not read. Links to other parts come back as
// paths, and following them is left to the caller.
constexpr std::string_view kThemeType = "application/vnd.openxmlformats-officedocument.theme+xml";
constexpr std::string_view kThemeOverrideType = "application/vnd.openxmlformats-officedocument.themeOverride+xml";

// The internal target of the first relationship of a type; absent for none or an external one.
std::optional<std::string> internalPathOfFirst(const RelationshipMap& relationships, std::string_view type) {
    const Relationship* relationship = relationships.firstOfType(type);
    return relationship ? relationship->path : std::nullopt;
}

// Treats a missing node and a missing attribute alike, so callers can pass the result of a child
// lookup without testing it.
std::optional<std::string> attributeText(const MarkupNode* node, std::string_view key) {
    if (!node) return std::nullopt;
    const auto value = node->attribute(key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// Used for colour maps, where each attribute is one mapping: bg1="lt1" becomes the entry bg1 to
// lt1.
std::map<std::string, std::string> attributeMap(const MarkupNode& node) {
    std::map<std::string, std::string> result;
    for (const auto& attribute : node.attributes())
        result.insert_or_assign(std::string(attribute.key()), std::string(attribute.value()));
    return result;
}

// The shape tree of a layout or master root, or null when the root lacks cSld/spTree.
MarkupNodePtr shapeTreeOf(const MarkupNode& root) {
    const MarkupNodePtr common = root.childNamed("cSld");
    return common ? common->childNamed("spTree") : MarkupNodePtr();
}

}  // namespace

// ---- Themes ------------------------------------------------------------------------------------

std::vector<ThemePart> PPTXReader::readSourceThemes() const {
    std::vector<ThemePart> themes;
    for (const PackagePart& part : package_.packageParts()) {
        // The declared content type decides, not the file name or folder. Overrides are included,
        // and results follow the order of the package's parts.
        if (part.contentType != kThemeType && part.contentType != kThemeOverrideType) continue;
        themes.push_back(readThemePart(part.path));
    }
    return themes;
}

ThemePart PPTXReader::readThemePart(std::string_view path) const {
    const MarkupNodePtr root = parsePart(path);
    // An override carries the colour, font and format schemes directly under its root, while a
    // full theme wraps them in themeElements. holder evens this out so the code below serves both;
    // it stays null for any other root or namespace.
    const bool isOverride = root->name() == "themeOverride";
    MarkupNodePtr holder;
    if (root->isDrawingML()) {
        if (isOverride)
            holder = root;
        else if (root->name() == "theme")
            holder = root->childNamed("themeElements");
    }
    if (!holder) throw SlideError::corruptedPackage("不正なテーマ");

    ThemePart theme;
    theme.path = std::string(path);
    theme.name = std::string(root->attribute("name").value_or(""));
    if (const MarkupNodePtr scheme = holder->childNamed("clrScheme")) {
        // Colours are keyed by slot name, such as "dk1" or "accent1". A slot whose colour cannot
        // be read gets no entry.
        for (const MarkupNodePtr& entry : scheme->childElements())
            if (auto color = readColor(entry.get(), path))
                theme.colors.insert_or_assign(std::string(entry->name()), *color);
    }
    const MarkupNodePtr fonts = holder->childNamed("fontScheme");
    theme.titleFont = readThemeFont(fonts ? fonts->childNamed("majorFont").get() : nullptr);
    theme.bodyFont = readThemeFont(fonts ? fonts->childNamed("minorFont").get() : nullptr);
    const MarkupNodePtr formats = holder->childNamed("fmtScheme");
    if (const MarkupNodePtr effects = formats ? formats->childNamed("effectStyleLst") : MarkupNodePtr()) {
        std::vector<ElementEffects> styles;
        // Style references pick an effect style by position, so one without effects still needs an
        // entry. If the second of three is empty, an empty value at index 1 keeps the third at
        // index 2.
        for (const MarkupNodePtr& style : effects->childrenNamed("effectStyle"))
            styles.push_back(readEffects(style.get(), nullptr, path)
                                 .value_or(ElementEffects{{std::vector<VisualEffect>()}, std::nullopt}));
        theme.effectStyles = std::move(styles);
    }
    theme.isOverride = isOverride;
    return theme;
}

Font PPTXReader::readThemeFont(const MarkupNode* node) {
    Font font;
    if (!node) return font;
    for (const MarkupNodePtr& supplemental : node->childrenNamed("font")) {
        const auto script = supplemental->attribute("script");
        const auto typeface = supplemental->attribute("typeface");
        // Both attributes are required; if a script appears twice, the later typeface replaces the
        // earlier one.
        if (script && typeface)
            font.supplementalFamilies.insert_or_assign(std::string(*script), std::string(*typeface));
    }
    font.family = attributeText(node->childNamed("latin").get(), "typeface");
    font.eastAsianFamily = attributeText(node->childNamed("ea").get(), "typeface");
    font.complexScriptFamily = attributeText(node->childNamed("cs").get(), "typeface");
    return font;
}

Theme PPTXReader::defaultTheme() {
    return standardTheme();
}

// ---- Layouts and masters -----------------------------------------------------------------------

SlideLayoutPart PPTXReader::readSlideLayoutPart(std::string_view path) const {
    const MarkupNodePtr root = parsePart(path);
    const MarkupNodePtr tree = shapeTreeOf(*root);
    // The tree test also proves that cSld exists, which the later reads of common rely on.
    if (!root->isPresentationML() || root->name() != "sldLayout" || !tree)
        throw SlideError::corruptedPackage("不正なlayout: " + std::string(path));
    const auto layoutRelationships = relationships(path);

    // Reports children that the layout does not carry over. The loop does not stop reading; the
    // layout is still filled from what is understood.
    for (const MarkupNodePtr& child : root->childElements()) {
        if (child->name() == "cSld" || child->name() == "clrMapOvr") continue;
        warn(SlideWarning::Code::unsupportedContent, path, child->name(), pptx::kKeptElementMessage);
    }

    SlideLayoutPart layout;
    layout.path = std::string(path);
    const MarkupNodePtr common = root->childNamed("cSld");
    layout.name = std::string(common->attribute("name").value_or(""));
    // An absent or external master leaves this path empty without an error, in contrast to the
    // layout list of a master.
    layout.masterPath = internalPathOfFirst(*layoutRelationships, "slideMaster");
    layout.themeOverridePath = internalPathOfFirst(*layoutRelationships, "themeOverride");
    // A fresh set for this part, so its shape IDs are tracked apart from those of other layouts
    // and the master. Repeated IDs are to be renamed.
    ElementIDSet elementIDs;
    layout.elements =
        readShapeTree(*tree, *layoutRelationships, path, std::nullopt, elementIDs, RepeatedShapeIDs::renamed);
    const MarkupNodePtr background = common->childNamed("bg");
    layout.background = readFill(background ? background->childNamed("bgPr").get() : nullptr, path);
    // The direct fill and the theme reference are read independently and kept in separate fields,
    // so whoever resolves the background can tell which one the layout stated.
    layout.backgroundReference = readStyleReference(background ? background->childNamed("bgRef").get() : nullptr, path);
    if (const MarkupNodePtr mapping = root->childNamed("clrMapOvr")) {
        if (const MarkupNodePtr override = mapping->childNamed("overrideClrMapping"))
            layout.colorMapOverride = attributeMap(*override);
        // Set only inside this block: a layout without clrMapOvr keeps the initial value.
        layout.usesMasterColorMapping = static_cast<bool>(mapping->childNamed("masterClrMapping"));
    }
    // An absent attribute leaves the default in place; "0", "false" and "off" switch the master's
    // shapes off and any other value leaves them on.
    if (const auto masterShapes = root->attribute("showMasterSp"))
        layout.showMasterShapes = !(*masterShapes == "0" || *masterShapes == "false" || *masterShapes == "off");
    layout.layoutType = attributeText(root.get(), "type");
    return layout;
}

SlideMasterPart PPTXReader::readSlideMasterPart(std::string_view path) const {
    const MarkupNodePtr root = parsePart(path);
    const MarkupNodePtr tree = shapeTreeOf(*root);
    if (!root->isPresentationML() || root->name() != "sldMaster" || !tree)
        throw SlideError::corruptedPackage("不正なmaster: " + std::string(path));
    const auto masterRelationships = relationships(path);

    SlideMasterPart master;
    master.path = std::string(path);
    if (const MarkupNodePtr styles = root->childNamed("txStyles")) {
        // readListStyle returns nullopt for a missing node, so a style that is not written gets no
        // entry in the map.
        for (std::string_view name : {"titleStyle", "bodyStyle", "otherStyle"})
            if (auto style = readListStyle(styles->childNamed(name).get(), path))
                master.textStyles.emplace(std::string(name), std::move(*style));
    }
    if (const MarkupNodePtr list = root->childNamed("sldLayoutIdLst")) {
        for (const MarkupNodePtr& entry : list->childrenNamed("sldLayoutId")) {
            const auto id = entry->relationshipAttribute("id");
            const Relationship* relationship = id ? masterRelationships->find(*id) : nullptr;
            // A listed layout must resolve to an internal relationship of type slideLayout. One
            // bad entry rejects the whole master, so layoutPaths holds a path for each entry, in
            // list order.
            if (!relationship || relationship->type != "slideLayout" || !relationship->path)
                throw SlideError::invalidRelationship(std::string(path), "masterのlayout参照が不正です");
            master.layoutPaths.push_back(*relationship->path);
        }
    }
    for (const MarkupNodePtr& child : root->childElements()) {
        const std::string_view name = child->name();
        // These four are read elsewhere in this function; every other child is reported.
        if (name == "cSld" || name == "clrMap" || name == "txStyles" || name == "sldLayoutIdLst") continue;
        warn(SlideWarning::Code::unsupportedContent, path, name, pptx::kKeptElementMessage);
    }

    const MarkupNodePtr common = root->childNamed("cSld");
    master.name = std::string(common->attribute("name").value_or(""));
    master.themePath = internalPathOfFirst(*masterRelationships, "theme");
    ElementIDSet elementIDs;
    master.elements =
        readShapeTree(*tree, *masterRelationships, path, std::nullopt, elementIDs, RepeatedShapeIDs::renamed);
    const MarkupNodePtr background = common->childNamed("bg");
    master.background = readFill(background ? background->childNamed("bgPr").get() : nullptr, path);
    master.backgroundReference = readStyleReference(background ? background->childNamed("bgRef").get() : nullptr, path);
    // This is the base mapping that a layout or slide may replace through its own clrMapOvr.
    // Without a clrMap the field keeps its initial value.
    if (const MarkupNodePtr colorMap = root->childNamed("clrMap")) master.colorMap = attributeMap(*colorMap);
    return master;
}

}  // namespace quillary::slides
