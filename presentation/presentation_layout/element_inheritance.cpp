// What one slide element takes from its layout and master placeholders: frame, rotation, flips,
// geometry, effects, fill, line, text body and table cell settings.

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "presentation/presentation_layout/pptx_inheritance.h"

namespace quillary::layout {

using slides::Element;
using slides::Fill;
using slides::Stroke;

namespace element_inheritance {

// Serves also as the default line width in plainStroke, where it comes out as 1 pt.
constexpr double emuPerPoint = 12'700;

// Follows one child name after another and returns null as soon as a step is missing. A null start
// is allowed, so callers can pass an optional node straight in.
const InheritanceXML* childPath(const InheritanceXML* element, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (!element) return nullptr;
        element = element->child(name);
    }
    return element;
}

// A missing idx equals "0". Indices are compared as text, so "01" and "1" are different
// placeholders here.
std::string_view placeholderIndex(const InheritanceXML& placeholder) {
    return placeholder.attribute("idx").value_or("0");
}

// noFill belongs in the list: it is a decision of its own and has to stop the search for an
// inherited fill.
bool isExplicitFillName(std::string_view name) {
    return name == "solidFill" || name == "noFill" || name == "gradFill" || name == "blipFill" ||
           name == "pattFill" || name == "grpFill";
}

// Looks at direct children only, so the fill inside a line's "ln" element does not count as the
// shape's fill.
bool hasExplicitFill(const InheritanceXML* properties) {
    if (!properties) return false;
    for (const InheritanceXML* child : properties->children()) {
        if (child->inDrawingML() && isExplicitFillName(child->name())) return true;
    }
    return false;
}

// Titles, bodies and footers are absent because they are matched by their own type; see the
// fallback in matchPlaceholder.
bool takesMasterBody(std::string_view type) {
    return type == "obj" || type == "subTitle" || type == "tbl" || type == "chart" || type == "dgm" ||
           type == "media" || type == "pic";
}

bool isZeroRectangleValue(std::string_view value) { return value == "0" || value == "0%"; }

// Changes ASCII letters alone, so the result does not depend on the locale and UTF-8 bytes in part
// paths stay intact.
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool endsWithAny(const std::string& text, std::initializer_list<std::string_view> endings) {
    for (std::string_view ending : endings) {
        // The size test must come first: for a text shorter than the ending the subtraction would
        // wrap round and compare would throw.
        if (text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return false;
}

// Pictures of the metafile formats, which the image layer cannot decode.
bool isVectorPicture(const slides::Image& image) {
    // A substring is enough, so "image/x-emf" matches. The path's ending is consulted when the
    // type does not settle it.
    const std::string type = lowerCased(image.contentType.value_or(""));
    if (type.find("emf") != std::string::npos || type.find("wmf") != std::string::npos) return true;
    return image.path && endsWithAny(lowerCased(*image.path), {".emf", ".wmf", ".emz", ".wmz"});
}

bool isRasterPart(const slides::PackagePart& part) {
    const std::string type = lowerCased(part.contentType.value_or(""));
    for (std::string_view raster : {"image/png", "image/jpeg", "image/jpg", "image/gif", "image/tiff", "image/bmp"}) {
        if (type == raster) return true;
    }
    // The ending counts only where no content type is given: a part named .png but declared as a
    // metafile is not taken for a raster picture.
    return type.empty() &&
           endsWithAny(lowerCased(part.path), {".png", ".jpg", ".jpeg", ".gif", ".tif", ".tiff", ".bmp"});
}

constexpr const char* imagePlacementMessage = "画像のタイル配置・配置先矩形の調整は未対応です。枠への配置で近似します。";

}  // namespace element_inheritance

// Gives the type used for matching. A missing type becomes "obj", and a centred title counts as a
// title, so that it finds the master's title placeholder.
std::string PPTXInheritance::placeholderType(const InheritanceXML& placeholder) {
    std::string type(placeholder.attribute("type").value_or("obj"));
    return type == "ctrTitle" ? "title" : type;
}

// Finds the counterpart of a placeholder among the shapes under root: by index for the layout, by
// type for the master. Returns null without a notice when there is no counterpart, and with one
// when there are several.
const InheritanceXML* PPTXInheritance::matchPlaceholder(const InheritanceXML* placeholder, const InheritanceXML* root,
                                                        bool byIndex, const std::string& elementID) {
    if (!placeholder || !root) return nullptr;
    const std::string wanted =
        byIndex ? std::string(element_inheritance::placeholderIndex(*placeholder)) : placeholderType(*placeholder);
    // Keeps the first hit but counts them all, leaving the caller to tell none, one and several
    // apart. The count restarts on each call, which the second search below relies on.
    auto candidates = [&](std::string_view key, int& matches) {
        const InheritanceXML* found = nullptr;
        matches = 0;
        for (const InheritanceXML* candidate : root->shapeTreeElements()) {
            const InheritanceXML* other = candidate->placeholderElement();
            if (!other) continue;
            const bool same =
                byIndex ? element_inheritance::placeholderIndex(*other) == key : placeholderType(*other) == key;
            if (!same) continue;
            if (++matches == 1) found = candidate;
        }
        return found;
    };
    int matches = 0;
    const InheritanceXML* found = candidates(wanted, matches);
    // A master holds the title, body and footer placeholders: the content placeholders of layouts
    // and slides (the untyped "obj", subtitles, tables, charts, diagrams, media and pictures) take
    // its body, as office programs place and style them.
    if (matches == 0 && !byIndex && element_inheritance::takesMasterBody(wanted)) found = candidates("body", matches);
    // Tested after the body fallback too, so a master with two bodies yields nothing rather than
    // whichever comes first.
    if (matches > 1) {
        addNotice("layout.placeholderAmbiguous", "プレースホルダーの継承元が複数あります。曖昧な値は継承しません。",
                  elementID);
        return nullptr;
    }
    return found;
}

// Searches depth first, each element before its children, and returns the first hit. The pointer
// refers into the given list and lives no longer than it.
const Element* PPTXInheritance::findElement(std::optional<std::string_view> id, const std::vector<Element>& elements) {
    if (!id) return nullptr;
    for (const Element& element : elements) {
        if (element.id == *id) return &element;
        if (const Element* inner = findElement(id, element.children)) return inner;
    }
    return nullptr;
}

// Finds the parsed element that belongs to a matched XML shape. IDs may repeat or carry a "~"
// suffix, so the placeholder's kind and index decide among top-level candidates; failing that the
// first candidate is taken, and then a search through the groups.
const Element* PPTXInheritance::placeholderModel(const InheritanceXML* match, const std::vector<Element>& elements) {
    if (!match) return nullptr;
    const std::optional<std::string_view> id = match->shapeID();
    const InheritanceXML* placeholder = match->placeholderElement();
    if (!id || !placeholder) return findElement(id, elements);
    // Uses the written type and not placeholderType, so "ctrTitle" stays distinct from "title"
    // when compared with the model's kind.
    const std::string_view kind = placeholder->attribute("type").value_or("obj");
    std::optional<std::int64_t> index;
    if (auto text = placeholder->attribute("idx")) {
        // std::from_chars does not accept a leading plus sign, so it is removed first.
        if (text->starts_with('+')) text->remove_prefix(1);
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        // The whole text has to be a number: "3a" leaves the index unset, and an unset index
        // matches just those elements that have none either.
        if (!text->empty() && error == std::errc() && end == text->data() + text->size()) index = value;
    }
    const Element* first = nullptr;
    for (const Element& element : elements) {
        const std::string_view own = element.id;
        // For the ID "5" this accepts "5" and "5~2" but not "55"; the length test keeps the look
        // at the following character in range.
        const bool sameID =
            own == *id || (own.size() > id->size() && own.starts_with(*id) && own[id->size()] == '~');
        if (!sameID) continue;
        if (!first) first = &element;
        if (element.placeholder && element.placeholder->kind == kind && element.placeholder->index == index)
            return &element;
    }
    return first ? first : findElement(id, elements);
}

// Expects the transforms ordered from master to element and walks them backwards. Position and
// size are looked up separately, so an element that gives only its size can take the position from
// its layout.
std::optional<slides::Rect> PPTXInheritance::inheritedFrame(std::span<const InheritanceXML* const> transforms) {
    const InheritanceXML* offset = nullptr;
    const InheritanceXML* extent = nullptr;
    for (auto it = transforms.rbegin(); it != transforms.rend() && (!offset || !extent); ++it) {
        if (!offset) offset = (*it)->child("off");
        if (!extent) extent = (*it)->child("ext");
    }
    if (!offset || !extent) return std::nullopt;
    // The nearest nodes are final: if one of them lacks a number, there is no frame, and farther
    // transforms are not tried.
    auto x = offset->numberAttribute("x");
    auto y = offset->numberAttribute("y");
    auto cx = extent->numberAttribute("cx");
    auto cy = extent->numberAttribute("cy");
    if (!x || !y || !cx || !cy) return std::nullopt;
    using element_inheritance::emuPerPoint;
    // 914,400 EMU become 72 pt.
    return slides::Rect{*x / emuPerPoint, *y / emuPerPoint, *cx / emuPerPoint, *cy / emuPerPoint};
}

// Returns the nearest entry that says anything about its fill. Since entries are tested one by
// one, a style reference on the element itself outranks an explicit fill on its layout.
const InheritanceXML* PPTXInheritance::fillSource(std::span<const InheritanceXML* const> chain) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (element_inheritance::hasExplicitFill((*it)->child("spPr"))) return *it;
        if (element_inheritance::childPath(*it, {"style", "fillRef"})) return *it;
    }
    return nullptr;
}

// Tests the explicit fill and the style reference in the same order as fillSource; the two must
// stay in step, or the entry chosen there would be read differently here.
std::optional<Fill> PPTXInheritance::nodeFill(const InheritanceXML& entry, const std::string& elementID,
                                              std::string_view part) {
    const InheritanceXML* properties = entry.child("spPr");
    if (element_inheritance::hasExplicitFill(properties))
        return propertiesFill(properties, std::nullopt, elementID, part);
    if (const InheritanceXML* reference = element_inheritance::childPath(&entry, {"style", "fillRef"}))
        return referencedFill(*reference, elementID);
    return std::nullopt;
}

// Reads a line from its own XML alone, with no inheritance, so that resolveElement can tell
// whether a stroke merely repeats that XML. Unknown dashes become solid and unknown arrowheads
// none.
std::optional<Stroke> PPTXInheritance::plainStroke(const InheritanceXML& line) {
    if (line.child("noFill")) return std::nullopt;
    Stroke stroke;
    if (auto color = InheritanceXML::color(line.child("solidFill"))) stroke.color = *color;
    // A width of 19,050 gives 1.5 pt, and a missing one 1 pt.
    stroke.width = line.numberAttribute("w").value_or(element_inheritance::emuPerPoint) / element_inheritance::emuPerPoint;
    if (const InheritanceXML* dash = line.child("prstDash")) {
        if (auto value = dash->attribute("val")) stroke.dash = slides::strokeDashFromRawValue(*value).value_or(slides::StrokeDash::solid);
    }
    auto arrow = [&](std::string_view end) {
        const InheritanceXML* head = line.child(end);
        std::optional<std::string_view> type = head ? head->attribute("type") : std::nullopt;
        return type ? slides::arrowheadFromRawValue(*type).value_or(slides::Arrowhead::none) : slides::Arrowhead::none;
    };
    // In DrawingML the head is the start of the line and the tail its end.
    stroke.startArrow = arrow("headEnd");
    stroke.endArrow = arrow("tailEnd");
    return stroke;
}

// Reports tiling, or a target rectangle with at least one non-zero side. A stretch whose sides are
// all zero fills the frame exactly and needs no notice.
void PPTXInheritance::reportImagePlacement(const InheritanceXML* xml, const std::string& elementID) {
    const InheritanceXML* blip = xml ? xml->child("blipFill") : nullptr;
    if (!blip) return;
    bool reports = blip->child("tile") != nullptr;
    if (!reports) {
        if (const InheritanceXML* stretch = blip->child("stretch")) {
            if (const InheritanceXML* rectangle = stretch->child("fillRect")) {
                for (const InheritanceXML::Attribute& attribute : rectangle->attributes()) {
                    if (!element_inheritance::isZeroRectangleValue(attribute.value)) reports = true;
                }
            }
        }
    }
    if (reports) addNotice("layout.imagePlacement", element_inheritance::imagePlacementMessage, elementID);
}

// Returns the path of the first raster picture that the element's XML refers to. The part must be
// the one the XML was read from, because relationship IDs have a meaning only within their own
// part.
std::optional<std::string> PPTXInheritance::rasterPicture(const InheritanceXML& element, std::string_view part) {
    if (part.empty()) return std::nullopt;
    const std::vector<Relationship>& relationships = partRelationships(std::string(part));
    // Follows an ID to an image relationship and on to a package part with the same path. A target
    // that is missing from the package or is no raster format gives nothing, and the search goes
    // on.
    auto raster = [&](std::string_view id) -> std::optional<std::string> {
        for (const Relationship& relationship : relationships) {
            if (relationship.id != id || relationship.type != "image" || !relationship.path) continue;
            for (const slides::PackagePart& candidate : presentation_->packageParts) {
                if (candidate.path == *relationship.path && element_inheritance::isRasterPart(candidate))
                    return candidate.path;
            }
        }
        return std::nullopt;
    };
    // Depth first with an explicit stack; a blip's own picture before those of its extensions.
    std::vector<const InheritanceXML*> stack{&element};
    while (!stack.empty()) {
        const InheritanceXML* node = stack.back();
        stack.pop_back();
        if (node->inDrawingML() && node->name() == "blip") {
            if (auto embed = node->relationshipAttribute("embed")) {
                if (auto found = raster(*embed)) return found;
            }
            // Reached when the blip's own picture is no raster one. Here any descendant with an
            // embed attribute will do, whatever its name.
            std::vector<const InheritanceXML*> extensions{node};
            while (!extensions.empty()) {
                const InheritanceXML* inner = extensions.back();
                extensions.pop_back();
                if (inner != node) {
                    if (auto embed = inner->relationshipAttribute("embed")) {
                        if (auto found = raster(*embed)) return found;
                    }
                }
                const auto children = inner->children();
                for (auto it = children.rbegin(); it != children.rend(); ++it) extensions.push_back(*it);
            }
            // The blip's descendants have just been searched, so they are not put on the outer
            // stack again.
            continue;
        }
        const auto children = node->children();
        // Pushed in reverse, so the first child is popped first and pictures are met in document
        // order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return std::nullopt;
}

// Works on a copy and fills its gaps, nearest source first. A null xml is allowed and leaves the
// chain empty, so nothing is inherited. Adjustments, text overflow and raster pictures go into
// side tables keyed by the element's ID, where a second element with the same ID would overwrite
// the first.
Element PPTXInheritance::resolveElement(const Element& element, const InheritanceXML* xml,
                                        const InheritanceXML* layoutRoot, const InheritanceXML* masterRoot) {
    using element_inheritance::childPath;
    Element resolved = element;
    const std::string& id = element.id;

    // 1. The chain.
    const InheritanceXML* ownPlaceholder = xml ? xml->placeholderElement() : nullptr;
    const InheritanceXML* layoutMatch = matchPlaceholder(ownPlaceholder, layoutRoot, true, id);
    // The layout's type leads, as a slide placeholder may give just an index: with idx 1 and no
    // type it would count as "obj", while the layout's entry may say "title".
    const InheritanceXML* typeSource = layoutMatch ? layoutMatch->placeholderElement() : ownPlaceholder;
    const InheritanceXML* masterMatch = matchPlaceholder(typeSource, masterRoot, false, id);
    std::vector<const InheritanceXML*> chain;
    // Ordered from master to element; the steps below read it backwards to reach the nearest entry
    // first.
    for (const InheritanceXML* entry : {masterMatch, layoutMatch, xml}) {
        if (entry) chain.push_back(entry);
    }
    // Looked up on demand, since the search through the parsed elements is needed just where the
    // XML alone does not hold the value.
    auto layoutModel = [&] { return placeholderModel(layoutMatch, layoutElements_); };
    auto masterModel = [&] { return placeholderModel(masterMatch, masterElements_); };

    // 2. Geometry.
    bool presetPending = false;
    if (resolved.customGeometry) {
        // The custom path stays. The flag merely asks the later preset step for a name to go with
        // it.
        presetPending = !resolved.geometry;
    } else if (!resolved.geometry) {
        presetPending = true;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const InheritanceXML* properties = (*it)->child("spPr");
            if (!properties) continue;
            const InheritanceXML* preset = properties->child("prstGeom");
            // Entries that say nothing about geometry are passed over; the first that does ends
            // the search, even if no usable shape comes of it.
            if (!preset && !properties->child("custGeom")) continue;
            if (auto name = preset ? preset->attribute("prst") : std::nullopt) {
                resolved.geometry = slides::ShapeGeometry(std::string(*name));
                presetPending = false;
            } else if (*it == layoutMatch && *it != xml) {
                // Custom paths are not read from XML here but copied from the parsed layout
                // element.
                const Element* model = layoutModel();
                resolved.customGeometry = model ? model->customGeometry : std::nullopt;
            } else if (*it == masterMatch && *it != xml) {
                const Element* model = masterModel();
                resolved.customGeometry = model ? model->customGeometry : std::nullopt;
            }
            break;
        }
    }

    // 3. Effects.
    if (!resolved.effects) {
        // Effects are taken over as a whole from the layout, else from the master; the two are not
        // merged.
        const Element* layoutElement = layoutModel();
        const Element* masterElement = masterModel();
        if (layoutElement && layoutElement->effects) {
            resolved.effects = layoutElement->effects;
        } else if (masterElement && masterElement->effects) {
            resolved.effects = masterElement->effects;
        }
    }

    // 4. A slide placeholder without its layout counterpart.
    if (ownPlaceholder && !layoutMatch && layoutRoot)
        addNotice("layout.placeholderMissing", "同じidxのレイアウト・プレースホルダーがありません。", id);

    // 5–7. Frame, rotation and flips.
    std::vector<const InheritanceXML*> transforms;
    // Keeps the chain's order, which inheritedFrame and the loops for rotation and flips depend
    // on.
    for (const InheritanceXML* entry : chain) {
        if (const InheritanceXML* transform = entry->transformElement()) transforms.push_back(transform);
    }
    const InheritanceXML* ownTransform = xml ? xml->transformElement() : nullptr;
    if (!resolved.frame) resolved.frame = inheritedFrame(transforms);
    // A rotation written on the element wins even when it is 0: with rot="0" a layout's quarter
    // turn is not inherited.
    if (!(ownTransform && ownTransform->attribute("rot")) && resolved.rotation == 0) {
        resolved.rotation = 0;
        for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
            if (auto rotation = (*it)->numberAttribute("rot")) {
                // 5,400,000 becomes 90 degrees.
                resolved.rotation = *rotation / 60'000;
                break;
            }
        }
    }
    // Follows the rule for rotation: a flip attribute on the element itself, true or false, ends
    // inheritance, and a flip that is already set stays.
    auto inheritFlip = [&](std::string_view attribute, bool& flip) {
        if ((ownTransform && ownTransform->attribute(attribute)) || flip) return;
        for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
            if (auto value = (*it)->boolAttribute(attribute)) {
                flip = *value;
                return;
            }
        }
        flip = false;
    };
    inheritFlip("flipH", resolved.flipHorizontal);
    inheritFlip("flipV", resolved.flipVertical);

    // 8–9. The nearest preset name and its adjustments.
    const InheritanceXML* nearestPreset = nullptr;
    // Takes the nearest prstGeom even if it has no name, unlike the loop below, which goes on
    // until it finds one that does.
    for (auto it = chain.rbegin(); it != chain.rend() && !nearestPreset; ++it)
        nearestPreset = childPath(*it, {"spPr", "prstGeom"});
    if (presetPending) {
        resolved.geometry.reset();
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            const InheritanceXML* preset = childPath(*it, {"spPr", "prstGeom"});
            if (auto name = preset ? preset->attribute("prst") : std::nullopt) {
                resolved.geometry = slides::ShapeGeometry(std::string(*name));
                break;
            }
        }
    }
    if (nearestPreset) {
        std::optional<std::string_view> name = nearestPreset->attribute("prst");
        // Adjustments make sense only for the preset they were written for, so they are dropped
        // when the resolved shape has another name. Both names missing counts as a match.
        const bool matches = name ? (resolved.geometry && resolved.geometry->preset == *name) : !resolved.geometry;
        if (matches) {
            std::vector<slides::GeometryGuide> guides;
            if (const InheritanceXML* list = nearestPreset->child("avLst")) {
                for (const InheritanceXML* guide : list->childrenNamed("gd")) {
                    guides.push_back({std::string(guide->attribute("name").value_or("")),
                                      std::string(guide->attribute("fmla").value_or(""))});
                }
            }
            // Stored even when the list is empty; presetContent treats that like no adjustments.
            presetAdjustments_[id] = std::move(guides);
        }
    }

    // 10. Fill.
    const InheritanceXML* source = fillSource(chain);
    // What the element's own XML says in its simplest form, kept for the comparison that decides
    // whether the fill is read again.
    std::optional<Fill> plainFill;
    if (const InheritanceXML* properties = xml ? xml->child("spPr") : nullptr) {
        if (properties->child("noFill")) {
            plainFill = Fill::none();
        } else if (auto color = InheritanceXML::color(properties->child("solidFill"))) {
            plainFill = Fill::solid(*color);
        }
    }
    // A fill is read anew when it is missing, or when it equals the plain reading of the element's
    // own XML. One that differs from that XML is kept as it stands.
    const bool refill = !resolved.fill || (source && source == xml && plainFill && *plainFill == *resolved.fill);
    if (refill && source) {
        // The part has to go with the chosen entry, as the same relationship ID can mean different
        // pictures in the slide, layout and master.
        const std::string& part = source == layoutMatch   ? layoutPart_
                                  : source == masterMatch ? masterPart_
                                                          : elementPart_;
        resolved.fill = nodeFill(*source, id, part);
    }

    // 11. Line.
    const InheritanceXML* ownLine = childPath(xml, {"spPr", "ln"});
    std::optional<Stroke> plainLine = ownLine ? plainStroke(*ownLine) : std::nullopt;
    // The same rule as for the fill: a stroke that merely repeats the element's own line is worked
    // out again through the chain, while a differing one is kept.
    if (!resolved.stroke || (plainLine && *plainLine == *resolved.stroke)) {
        resolved.stroke = inheritedStroke(chain, id);
    } else {
        // The kept stroke is not changed here; the lines are gathered just so that their
        // formatting can be reported.
        std::vector<const InheritanceXML*> lines;
        for (const InheritanceXML* entry : chain) {
            if (const InheritanceXML* line = childPath(entry, {"spPr", "ln"})) lines.push_back(line);
        }
        reportLineFormatting(lines, id);
    }

    // 12. Text.
    std::optional<std::string> textPlaceholderType;
    // The layout's type leads again, but as written, so that a centred title is still recognisable
    // to the text step.
    if (const InheritanceXML* typed = layoutMatch ? layoutMatch->placeholderElement() : ownPlaceholder)
        textPlaceholderType = std::string(typed->attribute("type").value_or("obj"));
    if (resolved.text) {
        resolved.text = resolveTextBody(*resolved.text, chain, masterRoot, textPlaceholderType, id);
        std::vector<const InheritanceXML*> bodies;
        for (const InheritanceXML* entry : chain) {
            if (const InheritanceXML* body = childPath(entry, {"txBody", "bodyPr"})) bodies.push_back(body);
        }
        // The flag is false for shapes; resolveTableCells passes true for its cells.
        textOverflows_[id] = textOverflow(bodies, id, false);
    }

    // 13–15. Pictures, table cells and group members; a raster stand-in for what is not.
    if (resolved.kind == slides::ElementKind::image) reportImagePlacement(xml, id);
    const bool vectorPicture = resolved.kind == slides::ElementKind::image && resolved.image &&
                               element_inheritance::isVectorPicture(*resolved.image);
    const bool embeddedObject = resolved.kind == slides::ElementKind::opaque && xml && xml->name() == "graphicFrame";
    if (xml && (vectorPicture || embeddedObject)) {
        // Relies on elementPart_ naming the part that xml came from; resolveInheritedElement
        // switches it for layout and master shapes.
        if (std::optional<std::string> raster = rasterPicture(*xml, elementPart_)) rasterPictures_[id] = *raster;
    }
    if (resolved.table) {
        if (const InheritanceXML* table = childPath(xml, {"graphic", "graphicData", "tbl"}))
            resolveTableCells(*resolved.table, *table, id);
    }
    // Starts from the unresolved children, paired with the group's XML. They are resolved without
    // a layout root, so members take placeholders from the master alone and get no notice about a
    // missing layout counterpart.
    if (resolved.kind == slides::ElementKind::group) resolved.children = resolveElements(element.children, xml, masterRoot);
    return resolved;
}

// Pairs model and XML cells by position and stops at the shorter side, so surplus rows or cells on
// either side are left untouched.
void PPTXInheritance::resolveTableCells(slides::Table& table, const InheritanceXML& xml, const std::string& elementID) {
    const std::vector<const InheritanceXML*> rows = xml.childrenNamed("tr");
    for (std::size_t r = 0; r < table.rows.size() && r < rows.size(); ++r) {
        const std::vector<const InheritanceXML*> cells = rows[r]->childrenNamed("tc");
        for (std::size_t c = 0; c < table.rows[r].size() && c < cells.size(); ++c) {
            // The cell in the first row and third column of table "7" gets the key "7/0/2".
            const std::string key = elementID + "/" + std::to_string(r) + "/" + std::to_string(c);
            // Body settings come before the cell's own properties. With neither present the list
            // is empty, and the overflow is still recorded.
            std::vector<const InheritanceXML*> settings;
            if (const InheritanceXML* body = element_inheritance::childPath(cells[c], {"txBody", "bodyPr"}))
                settings.push_back(body);
            const InheritanceXML* cellProperties = cells[c]->child("tcPr");
            if (cellProperties) settings.push_back(cellProperties);
            textOverflows_[key] = textOverflow(settings, key, true);
            // Cell text turned a quarter either way is drawn turned; other directions are set across.
            if (auto direction = cellProperties ? cellProperties->attribute("vert") : std::nullopt) {
                if (*direction == "vert") {
                    textTurns_[key] = LayoutTextTurn::clockwise;
                } else if (*direction == "vert270") {
                    textTurns_[key] = LayoutTextTurn::anticlockwise;
                } else if (*direction != "horz") {
                    // A cell without a direction or with "horz" gets no entry in textTurns_ and no
                    // notice.
                    addNotice("layout.tableTextDirection",
                              "表セルの文字方向 " + std::string(*direction) + " は未対応です。横書きで近似します。",
                              elementID);
                }
            }
            if (auto anchor = cellProperties ? cellProperties->attribute("anchor") : std::nullopt) {
                // An unknown anchor leaves the alignment that the cell already has.
                if (auto alignment = slides::verticalAlignmentFromRawValue(*anchor)) {
                    table.rows[r][c].text.verticalAlignment = *alignment;
                } else {
                    addNotice("layout.tableAnchor", "表セルの縦配置 " + std::string(*anchor) + " は未対応です。", elementID);
                }
            }
        }
    }
}

// Resolves the members in their given order, pairing each with its XML by shape ID. A member that
// is not found there, or a null group, is still resolved, with no XML to inherit from.
std::vector<Element> PPTXInheritance::resolveElements(const std::vector<Element>& children, const InheritanceXML* group,
                                                      const InheritanceXML* masterRoot) {
    std::vector<Element> resolved;
    resolved.reserve(children.size());
    const ShapeIndex members = group ? shapeIndex(group->children()) : ShapeIndex();
    for (const Element& child : children) {
        auto found = members.find(child.id);
        const InheritanceXML* xml = found == members.end() ? nullptr : found->second;
        resolved.push_back(resolveElement(child, xml, nullptr, masterRoot));
    }
    return resolved;
}

// Resolves a layout or master shape that is itself to be drawn, then its members through the same
// method, so that each of them gets an ID qualified by partPath.
Element PPTXInheritance::resolveInheritedElement(const Element& element, const InheritanceXML* xml,
                                                 const InheritanceXML* masterRoot, const std::string& partPath) {
    // Resolved under its part-qualified ID from the start, so every notice and side-table entry
    // is its own; members are resolved the same way below, not as plain group members.
    Element keyed = element;
    // Shape IDs repeat between parts: without the prefix, shape "4" of a layout would overwrite
    // the side-table entries of shape "4" on the slide.
    keyed.id = partPath + "#" + element.id;
    // Emptied so that the group step in resolveElement finds no members to resolve under their
    // plain IDs.
    keyed.children.clear();
    // Switched for this one call, so that relationship IDs are looked up in the shape's own part,
    // and put back before the members, which switch it themselves.
    const std::string slidePart = std::exchange(elementPart_, partPath);
    Element resolved = resolveElement(keyed, xml, nullptr, masterRoot);
    elementPart_ = slidePart;
    resolved.children.clear();
    resolved.children.reserve(element.children.size());
    const ShapeIndex members = xml ? shapeIndex(xml->children()) : ShapeIndex();
    for (const Element& child : element.children) {
        // Looked up by the plain ID, since the XML knows nothing of the prefix; the recursive call
        // adds it.
        auto found = members.find(child.id);
        const InheritanceXML* childXML = found == members.end() ? nullptr : found->second;
        resolved.children.push_back(resolveInheritedElement(child, childXML, masterRoot, partPath));
    }
    return resolved;
}

}  // namespace quillary::layout
