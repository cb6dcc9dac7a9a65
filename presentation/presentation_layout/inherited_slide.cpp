// Slides, themes, colour maps, backgrounds and the shapes that show through from layout and master.

#include <utility>

#include "presentation/presentation_layout/pptx_inheritance.h"
#include "presentation/slide_core/slide_error.h"
#include "presentation/slide_pptx/reader/pptx_codec.h"

namespace quillary::layout {

using slides::Fill;
using slides::SlideError;

namespace {

// Resolves one slide against its layout, master and theme by pairing the typed model with the XML
// trees of the same parts. resolveSlide drives the work in a fixed order: reset, part lookup,
// theme and its overrides, colour map, background, then shapes. The steps leave results in members
// such as theme_, formatScheme_ and colorMap_, and the answer is copied out of those members, so
// it has to be built last. Typed layout and master reads are kept from slide to slide, while what
// resetSlideState clears belongs to a single slide.
constexpr const char* missingMasterThemeMessage = "マスターに対応するテーマ参照がありません。文書内の別テーマは代用しません。";

// The slide ID is that of the slide being resolved, although the diagnostic may come from a layout
// or master; the part's path is therefore put into the message, so a code "x" found in part "p"
// becomes "reader.x" with "(p)" at the end.
LayoutNotice inheritedReaderNotice(const slides::SlideDiagnostic& diagnostic, const std::string& slideID) {
    return LayoutNotice("reader." + diagnostic.code.rawValue,
                        diagnostic.message + " (" + diagnostic.location.part + ")", slideID,
                        diagnostic.location.elementID);
}

// Accepts a null root, so an absent layout or master simply yields no background candidate.
const InheritanceXML* slideBackgroundElement(const InheritanceXML* root) {
    const InheritanceXML* commonSlide = root ? root->child("cSld") : nullptr;
    return commonSlide ? commonSlide->child("bg") : nullptr;
}

}  // namespace

// Must run before anything else touches the slide, or notices and theme state of the previous one
// would leak into this answer. The caches layouts_ and masters_, their read counts and slidePaths_
// are left alone on purpose: they hold for the whole run.
void PPTXInheritance::resetSlideState(const slides::Slide& slide) {
    slideID_ = slide.id;
    notices_.clear();
    textOverflows_.clear();
    textTurns_.clear();
    presetAdjustments_.clear();
    lineFormatting_.clear();
    rasterPictures_.clear();
    colorMap_.clear();
    theme_.reset();
    formatScheme_ = nullptr;
    layoutElements_.clear();
    masterElements_.clear();
    masterTextStyles_.clear();
    layoutPart_.clear();
    masterPart_.clear();
    elementPart_.clear();
}

// The entry is stored and counted only after the read succeeds, so a read that throws leaves no
// trace and is tried again next time. resolveSlide keeps the returned reference while it works
// through the slide, so entries must not be erased meanwhile.
const slides::SlideLayoutReadResult& PPTXInheritance::slideLayout(const std::string& path) {
    if (auto cached = layouts_.find(path); cached != layouts_.end()) return cached->second;
    slides::SlideLayoutReadResult read = slides::readSlideLayout(*presentation_, path);
    ++readCounts_.layouts;
    return layouts_.emplace(path, std::move(read)).first->second;
}

// Caches by path in the same way as slideLayout, so layouts that share a master cause one read of
// it.
const slides::SlideMasterReadResult& PPTXInheritance::slideMaster(const std::string& path) {
    if (auto cached = masters_.find(path); cached != masters_.end()) return cached->second;
    slides::SlideMasterReadResult read = slides::readSlideMaster(*presentation_, path);
    ++readCounts_.masters;
    return masters_.emplace(path, std::move(read)).first->second;
}

InheritedSlide PPTXInheritance::resolveSlide(const slides::Slide& slide) {
    resetSlideState(slide);
    // Copies the state members as they stand at the moment of the call; anything changed
    // afterwards would not reach the result.
    auto answer = [&](slides::Slide resolved) {
        InheritedSlide inherited;
        inherited.slide = std::move(resolved);
        inherited.theme = theme_;
        inherited.colorMap = colorMap_;
        inherited.notices = notices_;
        inherited.textOverflows = textOverflows_;
        inherited.textTurns = textTurns_;
        inherited.presetAdjustments = presetAdjustments_;
        inherited.lineFormatting = lineFormatting_;
        inherited.rasterPictures = rasterPictures_;
        return inherited;
    };

    // A slide with no recorded part comes back unchanged, with an empty theme and colour map. It
    // gets a notice only if it names a layout, because otherwise there is nothing it fails to
    // inherit.
    auto slideEntry = slidePaths_.find(slide.id);
    if (slideEntry == slidePaths_.end()) {
        if (slide.layoutPath)
            addNotice("layout.inheritanceReference", "スライドの原本参照がないため、継承を解決できません。");
        return answer(slide);
    }
    const std::string slidePath = slideEntry->second;
    std::shared_ptr<const InheritanceXML> slideTree = tree(slidePath, "sld");
    elementPart_ = slidePath;

    // Layout and master, each read once per run.
    std::optional<std::string> layoutPath = slide.layoutPath ? slide.layoutPath : relatedPart(slidePath, "slideLayout");
    const slides::SlideLayoutReadResult* layoutRead = nullptr;
    std::shared_ptr<const InheritanceXML> layoutTree;
    std::optional<std::string> masterPath;
    const slides::SlideMasterReadResult* masterRead = nullptr;
    if (layoutPath) {
        layoutRead = &slideLayout(*layoutPath);
        layoutTree = tree(*layoutPath, "sldLayout");
        const std::optional<std::string>& typedMaster = layoutRead->layout.masterPath;
        // The master is found twice, by the typed read and through the layout's relationships.
        // Both absent counts as agreement; one absent or two different paths ends the resolve,
        // since shapes and XML would otherwise be taken from different masters.
        std::optional<std::string> packageMaster = relatedPart(*layoutPath, "slideMaster");
        if (typedMaster != packageMaster)
            throw SlideError::invalidRelationship(*layoutPath, "型付き読取とマスター参照が一致しません");
        if (typedMaster) {
            masterPath = typedMaster;
            masterRead = &slideMaster(*masterPath);
        }
    }
    layoutPart_ = layoutPath.value_or("");
    masterPart_ = masterPath.value_or("");
    if (layoutRead) layoutElements_ = layoutRead->layout.elements;
    if (masterRead) {
        masterElements_ = masterRead->master.elements;
        masterTextStyles_ = masterRead->master.textStyles;
    }

    // What the typed reads found, again for every slide that uses them.
    if (masterRead) {
        for (const auto& diagnostic : masterRead->diagnostics()) {
            LayoutNotice notice = inheritedReaderNotice(diagnostic, slideID_);
            addNotice(notice.code, notice.message, notice.elementID);
        }
    }
    if (layoutRead) {
        for (const auto& diagnostic : layoutRead->diagnostics()) {
            LayoutNotice notice = inheritedReaderNotice(diagnostic, slideID_);
            addNotice(notice.code, notice.message, notice.elementID);
        }
    }

    // Master and its theme.
    std::shared_ptr<const InheritanceXML> masterTree;
    if (masterPath) {
        masterTree = tree(*masterPath, "sldMaster");
        std::optional<std::string> themePath = relatedPart(*masterPath, "theme");
        // Without this relationship theme_ stays empty and formatScheme_ null, unless an override
        // below supplies them.
        if (!themePath) {
            addNotice("layout.themeReference", missingMasterThemeMessage);
        } else {
            std::shared_ptr<const InheritanceXML> themeTree = tree(*themePath, "theme");
            theme_ = themePart(*themeTree, *themePath, std::nullopt);
            const InheritanceXML* elements = themeTree->child("themeElements");
            formatScheme_ = elements ? elements->child("fmtScheme") : nullptr;
        }
    } else {
        addNotice("layout.inheritanceReference", "レイアウトまたはマスターの参照がないため、継承の一部は未解決です。");
        addNotice("layout.themeReference", missingMasterThemeMessage);
    }

    // Theme overrides: the layout's, then the slide's.
    std::vector<std::string> overrideSources;
    if (layoutPath) overrideSources.push_back(*layoutPath);
    overrideSources.push_back(slidePath);
    // Each override is laid over the result so far, so the order decides who wins: if the layout
    // overrides the fonts and the slide the colours, both apply; if both override the colours, the
    // slide's remain.
    for (const std::string& source : overrideSources) {
        std::optional<std::string> overridePath = relatedPart(source, "themeOverride");
        if (!overridePath) continue;
        std::shared_ptr<const InheritanceXML> overrideTree = tree(*overridePath, "themeOverride");
        theme_ = themePart(*overrideTree, *overridePath, theme_);
        // An override part has fmtScheme directly under its root, whereas a theme keeps it under
        // themeElements. Without one, the earlier scheme stays in force.
        if (const InheritanceXML* scheme = overrideTree->child("fmtScheme")) formatScheme_ = scheme;
    }

    // Colour map: the master's, then the layout's and the slide's overrides.
    std::map<std::string, std::string> baseMap;
    if (masterTree) {
        if (const InheritanceXML* map = masterTree->child("clrMap")) baseMap = map->attributeDictionary();
    }
    colorMap_ = baseMap;
    // An override replaces the whole map and is not merged with it. If the master maps bg1 to lt1
    // and the layout maps it to dk1, a slide with masterClrMapping goes back to lt1, while a slide
    // without clrMapOvr keeps the layout's dk1.
    for (const InheritanceXML* root : {layoutTree.get(), slideTree.get()}) {
        const InheritanceXML* mapOverride = root ? root->child("clrMapOvr") : nullptr;
        if (!mapOverride) continue;
        if (mapOverride->child("masterClrMapping")) {
            colorMap_ = baseMap;
        } else if (const InheritanceXML* own = mapOverride->child("overrideClrMapping")) {
            colorMap_ = own->attributeDictionary();
        }
    }

    // Background.
    slides::Slide resolved = slide;
    // Nearest first: slide, layout, master. candidateParts must keep the same order, because the
    // chosen index picks the part that goes with the element.
    const InheritanceXML* candidates[] = {slideBackgroundElement(slideTree.get()), slideBackgroundElement(layoutTree.get()),
                                          slideBackgroundElement(masterTree.get())};
    const std::string* candidateParts[] = {&slidePath, &layoutPart_, &masterPart_};
    const InheritanceXML* firstCandidate = nullptr;
    std::string_view firstCandidatePart;
    for (std::size_t i = 0; i < std::size(candidates); ++i) {
        if (candidates[i]) {
            firstCandidate = candidates[i];
            firstCandidatePart = *candidateParts[i];
            break;
        }
    }
    if (firstCandidate) {
        // The slide's own background as a plain fill, used to tell whether the model still says
        // what the XML says. It stays absent for a gradient, a picture or a reference.
        std::optional<Fill> plain;
        if (const InheritanceXML* properties = candidates[0] ? candidates[0]->child("bgPr") : nullptr) {
            if (properties->child("noFill")) {
                plain = Fill::none();
            } else if (auto color = InheritanceXML::color(properties->child("solidFill"))) {
                plain = Fill::solid(*color);
            }
        }
        // A model background that differs from the XML is kept: with FF0000 in the XML, a model
        // value of 00FF00 stays, while FF0000 or no value is resolved again from the first
        // candidate. White stands in when that gives no fill.
        if (!slide.background || (plain && *plain == *slide.background)) {
            std::optional<Fill> inherited = inheritedBackground(*firstCandidate, firstCandidatePart);
            resolved.background = inherited ? *inherited : Fill::solid(slides::Color::rgb("FFFFFF"));
        }
    }

    // Shapes that show through, then the slide's own.
    std::vector<slides::Element> elements;
    // The model's setting goes before the showMasterSp attribute, and a missing or unreadable
    // attribute counts as true. False hides the layout's shapes as well as the master's.
    bool showsMasterShapes = slide.showMasterShapes.value_or(slideTree->boolAttribute("showMasterSp").value_or(true));
    if (showsMasterShapes) {
        // An absent layout setting compares unequal to false and so shows the master's shapes.
        // Setting it to false hides those alone; the layout's own shapes are still added below.
        if (masterRead && layoutRead && layoutRead->layout.showMasterShapes != false) {
            for (slides::Element& shape :
                 inheritedShapes(masterRead->master.elements, *masterTree, *masterPath, masterTree.get()))
                elements.push_back(std::move(shape));
        }
        if (layoutRead) {
            for (slides::Element& shape :
                 inheritedShapes(layoutRead->layout.elements, *layoutTree, *layoutPath, masterTree.get()))
                elements.push_back(std::move(shape));
        }
    }
    // Element order is paint order, so the slide's own shapes follow the master's and the
    // layout's. Indexing the tree once spares a walk for each element; one whose ID is not found
    // is resolved with a null XML element.
    const ShapeIndex slideShapes = shapeIndex(slideTree->shapeTreeElements());
    for (const slides::Element& element : slide.elements) {
        auto found = slideShapes.find(element.id);
        const InheritanceXML* own = found == slideShapes.end() ? nullptr : found->second;
        elements.push_back(resolveElement(element, own, layoutTree.get(), masterTree.get()));
    }
    resolved.elements = std::move(elements);
    return answer(std::move(resolved));
}

// Without a base this gives the typed theme as it is. With one, it takes from the typed part only
// the schemes the XML really contains and the rest from the base, so a part with just a clrScheme
// changes the colours and keeps fonts and effect styles.
slides::ThemePart PPTXInheritance::themePart(const InheritanceXML& themeTree, const std::string& path,
                                             const std::optional<slides::ThemePart>& base) {
    const slides::ThemePart* typed = nullptr;
    for (const slides::ThemePart& candidate : presentation_->sourceThemes) {
        if (candidate.path == path) {
            typed = &candidate;
            break;
        }
    }
    // A path unknown to the model costs a notice but not the slide: the base is kept, or a theme
    // holding nothing but its path is returned.
    if (!typed) {
        addNotice("layout.themeReference", "型付きテーマを取得できません。");
        if (base) return *base;
        slides::ThemePart empty;
        empty.path = path;
        return empty;
    }
    if (!base) return *typed;

    // Accepts the schemes either under themeElements or directly under the root, as override parts
    // have them.
    const InheritanceXML* scheme = themeTree.child("themeElements");
    if (!scheme) scheme = &themeTree;
    slides::ThemePart result;
    result.path = path;
    result.name = base->name;
    result.isOverride = base->isOverride;
    result.colors = scheme->child("clrScheme") ? typed->colors : base->colors;
    const bool hasFonts = scheme->child("fontScheme") != nullptr;
    result.titleFont = hasFonts ? typed->titleFont : base->titleFont;
    result.bodyFont = hasFonts ? typed->bodyFont : base->bodyFont;
    result.effectStyles = scheme->child("fmtScheme") ? typed->effectStyles : base->effectStyles;
    return result;
}

// Explicit properties go before a theme reference. An element with neither gets a notice and no
// fill, which the caller turns into white.
std::optional<Fill> PPTXInheritance::inheritedBackground(const InheritanceXML& background, std::string_view part) {
    if (const InheritanceXML* properties = background.child("bgPr"))
        return propertiesFill(properties, std::nullopt, std::nullopt, part);
    if (const InheritanceXML* reference = background.child("bgRef")) return referencedFill(*reference, std::nullopt);
    addNotice("layout.background", "継承した背景を解決できません。白を使います。");
    return std::nullopt;
}

std::vector<slides::Element> PPTXInheritance::inheritedShapes(const std::vector<slides::Element>& elements,
                                                              const InheritanceXML& partTree,
                                                              const std::string& partPath,
                                                              const InheritanceXML* masterTree) {
    std::vector<slides::Element> shapes;
    const ShapeIndex candidates = shapeIndex(partTree.shapeTreeElements());
    for (const slides::Element& element : elements) {
        // Placeholders on a layout or master are templates for the slide's own shapes and are not
        // drawn themselves.
        if (element.placeholder) continue;
        auto found = candidates.find(element.id);
        const InheritanceXML* own = found == candidates.end() ? nullptr : found->second;
        shapes.push_back(resolveInheritedElement(element, own, masterTree, partPath));
    }
    return shapes;
}

// Searches depth first, entering a group before its later siblings, so the first match in document
// order wins. An element without an ID cannot match.
const InheritanceXML* PPTXInheritance::shapeElement(std::string_view id,
                                                    std::span<const InheritanceXML* const> elements) {
    for (const InheritanceXML* element : elements) {
        if (element->shapeID() == std::optional<std::string_view>(id)) return element;
        if (element->name() == "grpSp") {
            if (const InheritanceXML* inner = shapeElement(id, element->children())) return inner;
        }
    }
    return nullptr;
}

namespace {

void indexShapes(std::span<const InheritanceXML* const> elements, PPTXInheritance::ShapeIndex& index) {
    for (const InheritanceXML* element : elements) {
        // emplace leaves an existing entry in place, so a duplicate ID keeps its first element,
        // the same one shapeElement would find.
        if (std::optional<std::string_view> id = element->shapeID()) index.emplace(*id, element);
        if (element->name() == "grpSp") indexShapes(element->children(), index);
    }
}

}  // namespace

// Covers shapes nested in groups too. The index holds bare pointers, so the tree must outlive it.
PPTXInheritance::ShapeIndex PPTXInheritance::shapeIndex(std::span<const InheritanceXML* const> elements) {
    ShapeIndex index;
    indexShapes(elements, index);
    return index;
}

}  // namespace quillary::layout
