/*
 * Lays out one slide at a time and gathers the notices that arise on the way. The slide is first
 * resolved against its inheritance, and the outcome replaces the builder's per-slide members:
 * theme, colour map, notices and formatting tables. Background and elements are laid out against
 * that state, and the finished members are then copied into a LayoutSlide. Because the helpers
 * read these members instead of taking them as arguments, the reset has to come before any
 * painting, and one builder cannot lay out two slides at once.
 */
#include "presentation/presentation_layout/layout_builder.h"

#include <utility>

#include "base/async/cancellation.h"
#include "base/utf8.h"
#include "presentation/presentation_layout/color_resolution.h"
#include "presentation/slide_core/model/color_resolver.h"

namespace quillary::layout {

using slides::Color;
using slides::Fill;

namespace {

// One text per distinct notice: the four fields with presence marks, separated by a byte that
// UTF-8 text never holds.
std::string slideNoticeKey(const LayoutNotice& notice) {
    std::string key;
    key.reserve(notice.code.size() + notice.message.size() + 64);
    key.append(notice.code).push_back('\xff');
    key.append(notice.message).push_back('\xff');
    // The "+" keeps a missing id apart from an empty one: a missing id adds nothing, an empty one
    // adds just "+".
    if (notice.slideID) key.append("+").append(*notice.slideID);
    key.push_back('\xff');
    if (notice.elementID) key.append("+").append(*notice.elementID);
    return key;
}

}  // namespace

// The inheritance pointer must not be null, since layoutSlide dereferences it directly.
Builder::Builder(const slides::Presentation& presentation, LayoutOptions options,
                 std::shared_ptr<PPTXInheritance> inheritance)
    : presentation(presentation), options(std::move(options)), inheritance(std::move(inheritance)) {}

LayoutSlide Builder::layoutSlide(const slides::Slide& slide) {
    checkCancellation();
    InheritedSlide resolved = inheritance->resolveSlide(slide);
    std::int64_t number = presentation.slideNumber(slide.id);

    slideNumber = number;
    // Set before the first addNotice call, which stamps this id on its notices.
    slideID = resolved.slide.id;
    nodes.clear();
    tables.clear();
    notices = std::move(resolved.notices);
    // The keys are rebuilt from the inherited notices, so addNotice will not repeat one that
    // resolving has already reported.
    noticeKeys_.clear();
    for (const LayoutNotice& notice : notices) noticeKeys_.insert(slideNoticeKey(notice));
    textOverflows = std::move(resolved.textOverflows);
    textTurns = std::move(resolved.textTurns);
    presetAdjustments = std::move(resolved.presetAdjustments);
    lineFormatting = std::move(resolved.lineFormatting);
    rasterPictures = std::move(resolved.rasterPictures);
    // themeColors and resolveColor read these two members, so they must be in place before the
    // background is painted.
    activeTheme = std::move(resolved.theme);
    colorMap = std::move(resolved.colorMap);

    const slides::Slide& drawn = resolved.slide;
    LayoutPaint paint = layoutPaint(drawn.background, std::nullopt, &LayoutTransform::identity, LayoutColor::white());
    // A picture or pattern is drawn over white; its stand-in colour is the node's business only.
    const LayoutColor background = paint.picture ? LayoutColor::white() : paint.color.value_or(LayoutColor::white());
    if (!drawn.background) addNotice("layout.background", "背景未指定のため白を使います。継承背景は未解決です。");
    if (drawn.transition || drawn.timing) {
        addNotice("layout.animation", "画面切替・アニメーションは再生せず、静止画として表示します。");
    }
    if (drawn.comments && !drawn.comments->empty())
        addNotice("layout.comments", "コメントはスライド上に表示しません。");
    if (drawn.nativeFeatures && !drawn.nativeFeatures->empty()) {
        addNotice("layout.nativeFeature", "スライドの追加機能には未対応の内容があります。");
    }

    // Top-level elements start from the identity transform. Nodes, tables and notices are copied
    // into the result after this loop, so whatever the calls add is included.
    for (const slides::Element& element : drawn.elements) layoutElement(element, LayoutTransform::identity, {});

    std::string notes = drawn.notes ? drawn.notes->plainText() : std::string();
    // The text comes from the slide as passed in, while the notes above come from the resolved
    // one.
    std::string text = extractedText(slide.elements);
    std::optional<std::vector<LayoutTable>> slideTables;
    // A slide without tables gets no list at all, not an empty one.
    if (!tables.empty()) slideTables = tables;
    return LayoutSlide(drawn.id, drawn.name, LayoutSize{presentation.size.width, presentation.size.height}, background,
                       drawn.isHidden, nodes, std::move(notes), std::move(text), notices, std::move(slideTables),
                       std::move(paint.gradient), std::move(paint.picture), std::move(paint.pattern));
}

// Keeps the first of several equal notices. The element id is part of the key, so the same message
// on two elements stays as two notices.
void Builder::addNotice(std::string code, std::string message, std::optional<std::string> elementID) {
    LayoutNotice notice(std::move(code), std::move(message), slideID, std::move(elementID));
    if (!noticeKeys_.insert(slideNoticeKey(notice)).second) return;
    notices.push_back(std::move(notice));
}

// The active theme wins. Without one, a presentation that has a source format gets an empty map,
// and the presentation's own theme serves only when no source format is set.
std::map<std::string, Color> Builder::themeColors() const {
    if (activeTheme) return activeTheme->colors;
    std::map<std::string, Color> colors;
    if (presentation.sourceFormat) return colors;
    for (const auto& [name, hex] : presentation.theme.colors) colors.emplace(name, Color::rgb(hex));
    return colors;
}

// Tries the shared resolver, then the layout's own. Messages from the second are reported even
// when it finds a colour; the fallback is used only if both come up empty.
LayoutColor Builder::resolveColor(const Color& color, const std::optional<std::string>& elementID,
                                  const LayoutColor& fallback) {
    std::map<std::string, Color> theme = themeColors();
    slides::ColorResolution shared = slides::ColorResolver::resolve(color, theme, colorMap);
    if (shared.color)
        return LayoutColor{shared.color->red, shared.color->green, shared.color->blue, shared.color->alpha};
    std::vector<std::string> messages;
    std::optional<LayoutColor> own = resolveLayoutColor(color, {}, 0, messages, colorMap, std::nullopt, theme);
    for (std::string& message : messages) addNotice("layout.color", std::move(message), elementID);
    return own ? *own : fallback;
}

// ---- Text tests ---------------------------------------------------------------------------------

bool containsKana(std::string_view text) {
    // The range covers the hiragana and katakana blocks, ends included: U+3042 matches, while
    // kanji such as U+6F22 and half-width katakana do not.
    std::size_t position = 0;
    while (position < text.size()) {
        utf8::Scalar scalar = utf8::decodeReplacing(text, position);
        if (scalar.value >= 0x3040 && scalar.value <= 0x30FF) return true;
        // The loop relies on a length of at least 1, for malformed bytes too, to move forward.
        position += scalar.length;
    }
    return false;
}

}  // namespace quillary::layout
