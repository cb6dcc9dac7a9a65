/*
 * Turns the text of slide elements into laid-out paragraphs and runs, and collects plain text for
 * extraction. layoutText walks the paragraphs of a body; layoutParagraph first merges the
 * inherited styles into an EffectiveParagraph, then builds the runs, the bullet and, where needed,
 * an end run from it. Fonts given as theme references pass through resolveThemeFont, and spacings
 * through validatedSpacing. Values that can't be used are replaced or kept as written, mostly with
 * a notice on the element, so that layout goes on. The extraction path, extractedText and
 * elementText, calls fieldText without an element and so adds no field notices.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "presentation/presentation_layout/layout_builder.h"
#include "presentation/presentation_layout/text_style_overlay.h"
#include "presentation/slide_core/model/text_fields.h"

namespace quillary::layout {

using slides::TextStyle;

namespace {

// Used for runs without a size, for sizes that are not finite or not above 0, and for the bullet
// of a paragraph without runs.
constexpr double defaultTextFontSize = 18;
constexpr double largestTextFontSize = 4096;
// One limit for both kinds of spacing, whether the number is a percentage or points.
constexpr double largestTextSpacing = 100'000;
constexpr std::int64_t largestBulletStart = 32'767;

// A family that starts with '+' but is not listed here is never looked up in a theme. The suffix
// is limited to lt, ea and cs, which resolveThemeFont relies on.
constexpr std::array<std::string_view, 6> themeFontReferences{"+mj-lt", "+mn-lt", "+mj-ea",
                                                              "+mn-ea", "+mj-cs", "+mn-cs"};

// The finite check has to come first: NaN fails every comparison, so std::min would let it
// through. For example 0 gives 18 and 5000 gives 4096.
double textFontSizeWithinBounds(double size) {
    if (!std::isfinite(size) || size <= 0) return defaultTextFontSize;
    return std::min(size, largestTextFontSize);
}

// The script whose supplemental theme font a run takes: from its language, else from kana.
std::optional<std::string> themeFontScript(const std::optional<std::string>& language, std::string_view text) {
    // The text counts only when no language is given at all. With "en-US" the function finds no
    // script, even if the text holds kana.
    if (!language) {
        if (containsKana(text)) return "Jpan";
        return std::nullopt;
    }
    std::string lower = *language;
    // The cast to unsigned char matters, because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // rfind with position 0 tests the start only and does not search the rest of the string.
    auto startsWith = [&](std::string_view prefix) { return lower.rfind(prefix, 0) == 0; };
    if (startsWith("ja")) return "Jpan";
    if (startsWith("zh")) {
        // The marks may stand anywhere in the tag, so "zh-TW" and "zh-Hant-HK" are traditional,
        // while "zh-CN" and a bare "zh" count as simplified.
        bool traditional = lower.find("hant") != std::string::npos || lower.find("tw") != std::string::npos ||
                           lower.find("hk") != std::string::npos;
        return traditional ? "Hant" : "Hans";
    }
    if (startsWith("ko")) return "Hang";
    if (startsWith("ar")) return "Arab";
    if (startsWith("he")) return "Hebr";
    if (startsWith("hi")) return "Deva";
    if (startsWith("th")) return "Thai";
    return std::nullopt;
}

// "+mj-" or "+mn-" followed by `script` when the latin family is such a reference; else absent.
std::optional<std::string> themeFontCounterpart(const std::optional<std::string>& latin, std::string_view script) {
    // The length check keeps a short name from being compared as if it had a full prefix.
    if (!latin || latin->size() < 4) return std::nullopt;
    std::string_view prefix = std::string_view(*latin).substr(0, 4);
    if (prefix != "+mj-" && prefix != "+mn-") return std::nullopt;
    // "+mn-lt" with the script "ea" becomes "+mn-ea". A plain family such as "Arial" has returned
    // before this and has no counterpart.
    return std::string(prefix) + std::string(script);
}

// Zero is a valid inset; negative, infinite and NaN values are not.
bool layoutTextInsetUsable(double inset) { return std::isfinite(inset) && inset >= 0; }

// A value that is present but not finite is treated as if it were absent.
double finiteParagraphValueOr(const std::optional<double>& value, double fallback) {
    return value && std::isfinite(*value) ? *value : fallback;
}

// Whatever is not a percentage counts as points. layoutSpacingNumber must split the alternatives
// in the same way, or the number and its kind would not belong together.
std::optional<LayoutSpacing::Kind> layoutSpacingKind(const slides::TextSpacing& spacing) {
    return std::holds_alternative<slides::TextSpacing::Percentage>(spacing.content) ? LayoutSpacing::Kind::percentage
                                                                                     : LayoutSpacing::Kind::points;
}

double layoutSpacingNumber(const slides::TextSpacing& spacing) {
    if (const auto* percentage = std::get_if<slides::TextSpacing::Percentage>(&spacing.content))
        return percentage->value;
    // std::get throws if the content is neither alternative, so a new kind of spacing needs a
    // branch here and in layoutSpacingKind.
    return std::get<slides::TextSpacing::Points>(spacing.content).value;
}

}  // namespace

// The tests ask whether a value is present, not whether it is true: an overlay with bold set to
// false switches off a bold base, while an absent one leaves it. The merge is field by field, so a
// field not listed here is not carried over.
void overlayTextStyle(const TextStyle& overlay, TextStyle& base) {
    if (overlay.font.family) base.font.family = overlay.font.family;
    if (overlay.font.size) base.font.size = overlay.font.size;
    if (overlay.font.eastAsianFamily) base.font.eastAsianFamily = overlay.font.eastAsianFamily;
    if (overlay.font.complexScriptFamily) base.font.complexScriptFamily = overlay.font.complexScriptFamily;
    if (overlay.bold) base.bold = overlay.bold;
    if (overlay.italic) base.italic = overlay.italic;
    if (overlay.underline) base.underline = overlay.underline;
    if (overlay.color) base.color = overlay.color;
    if (overlay.language) base.language = overlay.language;
}

// Overflow and turn are looked up under overflowKey when there is one, else under the element's
// id; notices use the element's id in both cases.
LayoutText Builder::layoutText(const slides::TextBody& body, const std::string& elementID,
                               const std::optional<std::string>& overflowKey) {
    LayoutText text;
    text.paragraphs.reserve(body.paragraphs.size());
    for (std::size_t index = 0; index < body.paragraphs.size(); ++index) {
        // The index goes along because numbered bullets are computed from the paragraph's position
        // in the body.
        text.paragraphs.push_back(layoutParagraph(index, body.paragraphs[index], body, elementID));
    }
    // The defaults apply only when the body has no insets at all. If it has them, an unusable side
    // becomes 0 and does not return to its default.
    slides::Insets insets = body.insets ? *body.insets : slides::Insets{3.6, 7.2, 3.6, 7.2};
    text.top = layoutTextInsetUsable(insets.top) ? insets.top : 0;
    text.left = layoutTextInsetUsable(insets.left) ? insets.left : 0;
    text.bottom = layoutTextInsetUsable(insets.bottom) ? insets.bottom : 0;
    text.right = layoutTextInsetUsable(insets.right) ? insets.right : 0;
    text.verticalAlignment =
        body.verticalAlignment ? std::string(slides::rawValue(*body.verticalAlignment)) : std::string("t");
    text.wrap = body.wrap.value_or(true);
    // Both maps are only read here, so their entries must be in place before the text is laid out.
    // Without an entry the field keeps its initial value.
    auto overflow = textOverflows.find(overflowKey ? *overflowKey : elementID);
    if (overflow != textOverflows.end()) text.overflow = overflow->second;
    if (auto turn = textTurns.find(overflowKey ? *overflowKey : elementID); turn != textTurns.end())
        text.turn = turn->second;
    return text;
}

// The runs come first, as the bullet copies the look of the first one; the end run comes last, as
// it depends on how the text ends.
LayoutParagraph Builder::layoutParagraph(std::size_t index, const slides::Paragraph& paragraph,
                                         const slides::TextBody& body, const std::string& elementID) {
    // Without a list style the paragraph's own values are the effective ones, and the block below
    // is skipped.
    EffectiveParagraph effective{paragraph, paragraph.style, paragraph.defaultTextStyle};
    if (body.listStyle) {
        // A paragraph without a level is treated as level 0.
        std::int64_t level = paragraph.style.level.value_or(0);
        slides::ParagraphStyle style;
        TextStyle textStyle;
        // Adds one list level to the styles gathered so far. The calls must go from general to
        // specific, because a later text value replaces an earlier one.
        auto overlayLevel = [&](const slides::TextStyleLevel& listLevel) {
            style = style.overlaid(listLevel.paragraph);
            overlayTextStyle(listLevel.text, textStyle);
        };
        if (body.listStyle->defaultStyle) overlayLevel(*body.listStyle->defaultStyle);
        // A level with no entry is no error; the default style of the list then stands alone.
        auto entry = body.listStyle->levels.find(level);
        if (entry != body.listStyle->levels.end()) overlayLevel(entry->second);
        // The paragraph's own defaults go on last and win. If the list sets size 20 and the
        // paragraph sets only bold, the result is 20 and bold.
        overlayTextStyle(paragraph.defaultTextStyle, textStyle);
        effective.style = style.overlaid(paragraph.style);
        effective.defaultTextStyle = std::move(textStyle);
    }
    const slides::ParagraphStyle& style = effective.style;

    LayoutParagraph result;
    // One extra place for the bullet, so inserting it at the front needs no new allocation.
    result.runs.reserve(paragraph.runs.size() + 1);
    for (const slides::TextRun& run : paragraph.runs) result.runs.push_back(layoutRun(run, elementID, effective));

    std::string bullet = bulletText(index, style.bullet, elementID);
    if (!bullet.empty()) {
        LayoutRun bulletRun;
        // The bullet takes over font, language, size, weight, slant and colour from the first run,
        // so it matches the text it stands before.
        if (!result.runs.empty()) {
            // This reference points into the vector that the bullet is inserted into, so it must
            // not be used after the insert.
            const LayoutRun& first = result.runs.front();
            bulletRun.fontFamily = first.fontFamily;
            bulletRun.eastAsianFontFamily = first.eastAsianFontFamily;
            bulletRun.complexScriptFontFamily = first.complexScriptFontFamily;
            bulletRun.language = first.language;
            bulletRun.fontSize = first.fontSize;
            bulletRun.bold = first.bold;
            bulletRun.italic = first.italic;
            bulletRun.color = first.color;
        } else {
            // An empty paragraph has no run to copy from, so its bullet is 18 pt and black.
            bulletRun.fontSize = defaultTextFontSize;
            bulletRun.color = LayoutColor::black();
        }
        // The underline of the first run is not passed on to the bullet.
        bulletRun.underline = false;
        bulletRun.text = std::move(bullet);
        // From here on the bullet is an ordinary run, so code that reads the result sees its text
        // before the paragraph's own.
        result.runs.insert(result.runs.begin(), std::move(bulletRun));
    }

    // The renderer rounds a negative absolute indent to 0; the written values stay.
    double margin = finiteParagraphValueOr(style.leftMargin, 0);
    double indent = finiteParagraphValueOr(style.indent, 0);
    // A hanging indent is fine as long as the sum is not negative: margin 20 with indent -20
    // starts at 0 and gives no notice, while margin 10 with indent -20 starts at -10 and does.
    if (margin < 0 || margin + indent < 0) {
        addNotice("layout.paragraphFormatting", "負の絶対字下げ位置は未対応です。描画時に0へ丸めて近似します。",
                  elementID);
    }
    result.alignment = style.alignment ? std::string(slides::rawValue(*style.alignment)) : std::string("l");
    result.leftMargin = margin;
    result.indent = indent;
    // These plain numbers are never negative: a written -5 becomes 0. Line spacing falls back to 1
    // and the other two to 0.
    result.spaceBefore = std::max(finiteParagraphValueOr(style.spaceBefore, 0), 0.0);
    result.spaceAfter = std::max(finiteParagraphValueOr(style.spaceAfter, 0), 0.0);
    result.lineSpacing = std::max(finiteParagraphValueOr(style.lineSpacing, 1), 0.0);

    // A typed value takes precedence over the plain number, which gets the kind passed in. If the
    // typed value is invalid the result is absent; the plain number is not tried next.
    auto spacingValue = [&](const std::optional<slides::TextSpacing>& value, const std::optional<double>& plain,
                            LayoutSpacing::Kind plainKind) -> std::optional<LayoutSpacing> {
        if (value) return validatedSpacing(layoutSpacingNumber(*value), layoutSpacingKind(*value), elementID);
        if (plain) return validatedSpacing(*plain, plainKind, elementID);
        return std::nullopt;
    };
    // A plain line spacing is read as a percentage, but plain space before and after as points.
    result.lineSpacingValue = spacingValue(style.lineSpacingValue, style.lineSpacing, LayoutSpacing::Kind::percentage);
    result.spaceBeforeValue = spacingValue(style.spaceBeforeValue, style.spaceBefore, LayoutSpacing::Kind::points);
    result.spaceAfterValue = spacingValue(style.spaceAfterValue, style.spaceAfter, LayoutSpacing::Kind::points);

    // A paragraph ending in visible text needs no end mark; an empty one or one ending in a line
    // feed takes its last line's height from it.
    const slides::TextRun* lastWithText = nullptr;
    // Looks for the last run that holds text, so empty runs at the end don't hide the one that
    // decides.
    for (const slides::TextRun& run : paragraph.runs) {
        if (!run.text.empty()) lastWithText = &run;
    }
    // "abc" followed by an empty run needs no end run, whereas "abc\n" and a paragraph of empty
    // runs do. The null check must stay first, since back() needs a string with text.
    if (!lastWithText || lastWithText->text.back() == '\n') result.endRun = layoutEndRun(effective, elementID);
    return result;
}

LayoutRun Builder::layoutRun(const slides::TextRun& run, const std::string& elementID,
                             const EffectiveParagraph& paragraph) {
    LayoutRun result;
    // Fields are evaluated first, since the font lookups below may read the final text to find its
    // script.
    result.text = run.field ? fieldText(run, elementID) : run.text;

    const TextStyle& own = run.style;
    const TextStyle& inherited = paragraph.defaultTextStyle;
    // Picks the run's value when it is present, else the inherited one. The optional is returned
    // whole, so a run that says not bold overrides a bold paragraph, and a value missing on both
    // sides stays absent.
    auto merged = [](const auto& mine, const auto& fallback) { return mine ? mine : fallback; };
    std::optional<std::string> family = merged(own.font.family, inherited.font.family);
    std::optional<std::string> eastAsian = merged(own.font.eastAsianFamily, inherited.font.eastAsianFamily);
    std::optional<std::string> complex = merged(own.font.complexScriptFamily, inherited.font.complexScriptFamily);
    std::optional<std::string> language = merged(own.language, inherited.language);
    std::optional<double> size = merged(own.font.size, inherited.font.size);

    // The check comes after the merge, so the notice appears only if neither the run nor its
    // paragraph gives a size.
    if (!size) {
        addNotice("layout.fontSize", "文字サイズ未指定のため18 ptを使います。", elementID);
        size = defaultTextFontSize;
    }
    if (!family) {
        addNotice("layout.fontFamily", "フォントの継承値は未解決です。最終フォールバックを描画時に適用します。",
                  elementID);
    }
    if (run.link) addNotice("layout.link", "リンクの文字は表示します。リンク移動は未対応です。", elementID);

    result.fontFamily = resolveThemeFont(family, language, result.text, elementID);
    // Without an East Asian family, a latin theme reference is carried over: "+mn-lt" leads to a
    // lookup of "+mn-ea". With a literal latin family the field stays empty. The complex script
    // font below works the same way.
    result.eastAsianFontFamily =
        resolveThemeFont(eastAsian ? eastAsian : themeFontCounterpart(family, "ea"), language, result.text, elementID);
    result.complexScriptFontFamily =
        resolveThemeFont(complex ? complex : themeFontCounterpart(family, "cs"), language, result.text, elementID);
    result.bold = merged(own.bold, inherited.bold).value_or(false);
    result.italic = merged(own.italic, inherited.italic).value_or(false);
    result.underline = merged(own.underline, inherited.underline).value_or(false);
    std::optional<slides::Color> color = merged(own.color, inherited.color);
    // Text without a colour on either level is black.
    result.color = resolveColor(color ? *color : slides::Color::rgb("000000"), elementID, LayoutColor::black());
    // The bounds apply to the merged size, so an inherited size is limited as well. The
    // dereference is valid because a default was filled in above.
    result.fontSize = textFontSizeWithinBounds(*size);
    // Moved only now, since the three font lookups above still read it.
    result.language = std::move(language);
    return result;
}

// Makes a run without text that carries only the font and size from which a paragraph's last line
// takes its height.
LayoutRun Builder::layoutEndRun(const EffectiveParagraph& paragraph, const std::string& elementID) {
    TextStyle style = paragraph.defaultTextStyle;
    // The last run stands in only if the defaults are wholly unset. A single value there, such as
    // a colour, is enough for the run's style to be passed over.
    if (style == TextStyle{} && !paragraph.paragraph.runs.empty()) {
        overlayTextStyle(paragraph.paragraph.runs.back().style, style);
    }
    // The style written for the paragraph end is the most specific one, so it is laid over last.
    overlayTextStyle(paragraph.paragraph.endTextStyle, style);

    LayoutRun result;
    // The text is empty, so only the language can select a supplemental font here, never kana.
    result.fontFamily = resolveThemeFont(style.font.family, style.language, "", elementID);
    result.eastAsianFontFamily =
        resolveThemeFont(style.font.eastAsianFamily ? style.font.eastAsianFamily
                                                    : themeFontCounterpart(style.font.family, "ea"),
                         style.language, "", elementID);
    result.complexScriptFontFamily =
        resolveThemeFont(style.font.complexScriptFamily ? style.font.complexScriptFamily
                                                        : themeFontCounterpart(style.font.family, "cs"),
                         style.language, "", elementID);
    result.bold = style.bold.value_or(false);
    result.italic = style.italic.value_or(false);
    result.underline = style.underline.value_or(false);
    result.color = resolveColor(style.color ? *style.color : slides::Color::rgb("000000"), elementID,
                                LayoutColor::black());
    // Unlike layoutRun, a missing size takes the default without a notice.
    result.fontSize = textFontSizeWithinBounds(style.font.size.value_or(defaultTextFontSize));
    result.language = style.language;
    return result;
}

std::optional<std::string> Builder::resolveThemeFont(const std::optional<std::string>& family,
                                                     const std::optional<std::string>& language,
                                                     std::string_view text, const std::string& elementID) {
    // Treats an empty name like an absent one, which also makes it valid to read the first
    // character below.
    if (!family || family->empty()) return std::nullopt;
    // A literal family name is returned as it is; only names that start with '+' are references.
    if ((*family)[0] != '+') return family;
    // An unknown reference is reported and kept, so the caller still sees what was written.
    if (std::find(themeFontReferences.begin(), themeFontReferences.end(), *family) == themeFontReferences.end()) {
        addNotice("layout.themeFont", "テーマフォント " + *family + " は未解決です。", elementID);
        return family;
    }
    bool major = family->compare(0, 4, "+mj-") == 0;
    const slides::Font* font = nullptr;
    // The active theme comes first. The presentation's own theme is used only when there is no
    // source format; for a presentation with one, the reference is reported and kept. Past this
    // chain the font pointer is set.
    if (activeTheme) {
        font = major ? &activeTheme->titleFont : &activeTheme->bodyFont;
    } else if (!presentation.sourceFormat) {
        font = major ? &presentation.theme.titleFont : &presentation.theme.bodyFont;
    } else {
        addNotice("layout.themeFont", *family + " に対応するテーマ参照を解決できません。参照を保持します。",
                  elementID);
        return family;
    }

    // The list check above leaves only lt, ea and cs, so the last branch of the choice below can
    // only mean cs.
    std::string_view script = std::string_view(*family).substr(4);
    std::optional<std::string> candidate;
    if (script == "lt") {
        candidate = font->family;
    } else {
        candidate = script == "ea" ? font->eastAsianFamily : font->complexScriptFamily;
        // Supplemental fonts step in only when the theme names no family for the script. With
        // "+mn-ea", an empty East Asian family and the language "ja-JP", the "Jpan" entry is
        // taken.
        if (!candidate || candidate->empty()) {
            if (std::optional<std::string> code = themeFontScript(language, text)) {
                auto supplemental = font->supplementalFamilies.find(*code);
                if (supplemental != font->supplementalFamilies.end()) candidate = supplemental->second;
            }
        }
    }
    // A theme entry that is itself a reference is not followed, so there is no chain or loop; the
    // original reference is kept with a notice.
    if (candidate && !candidate->empty() && (*candidate)[0] != '+') return candidate;
    addNotice("layout.themeFont", "テーマの " + *family + " に該当するフォントがありません。", elementID);
    return family;
}

// A kind that is absent counts as points, since only an explicit percentage selects the other
// form.
std::optional<LayoutSpacing> Builder::validatedSpacing(std::optional<double> value,
                                                       std::optional<LayoutSpacing::Kind> kind,
                                                       const std::string& elementID) {
    // An absent value is normal and gives no notice, unlike the invalid ones further down.
    if (!value) return std::nullopt;
    // Both ends of the range are valid, so 0 and 100,000 pass, while -1 and NaN end in a notice
    // and an absent result.
    if (std::isfinite(*value) && *value >= 0 && *value <= largestTextSpacing) {
        return kind == LayoutSpacing::Kind::percentage ? LayoutSpacing::percentage(*value)
                                                       : LayoutSpacing::points(*value);
    }
    addNotice("layout.textSpacing", "不正な文字間隔を既定値で表示します。", elementID);
    return std::nullopt;
}

// ---- Bullets and numbering ----------------------------------------------------------------------

std::string Builder::bulletText(std::size_t index, const std::optional<slides::Bullet>& bullet,
                                const std::string& elementID) {
    // An empty result means no bullet, and layoutParagraph then adds no run for it.
    if (!bullet) return {};
    if (const auto* character = std::get_if<slides::Bullet::Character>(&bullet->content)) {
        // The blank is part of the bullet's run and separates it from the text.
        return character->character + " ";
    }
    const auto* numbered = std::get_if<slides::Bullet::Numbered>(&bullet->content);
    if (!numbered) return {};
    // Every numbering scheme is shown as decimal numbers in paragraph order.
    std::string text;
    std::int64_t number = 0;
    // The index is checked before it is cast, and && keeps the cast from running when it does not
    // fit. The builtin reports an overflowing sum instead of running into undefined signed
    // overflow.
    bool representable = index <= static_cast<std::size_t>(INT64_MAX) &&
                         !__builtin_add_overflow(static_cast<std::int64_t>(index), numbered->start, &number);
    // The limits apply to the start value only; the number itself may go beyond 32,767 further
    // down the list.
    if (numbered->start >= 1 && numbered->start <= largestBulletStart && representable) {
        // The number is the start plus the position in the whole body, so the third paragraph of a
        // list starting at 5 shows "7. ". Paragraphs without a bullet count too.
        text = std::to_string(number) + ". ";
    } else {
        addNotice("layout.numbering", "箇条書きの開始番号が不正または番号が整数範囲を超えるため、記号で代替します。",
                  elementID);
        text = "\u2022 ";
    }
    // Added for each numbered paragraph, also when the symbol has replaced the number.
    addNotice("layout.numbering", "箇条書き " + numbered->scheme + " は段落順の数字で近似します。", elementID);
    return text;
}

// ---- Fields and extracted text ------------------------------------------------------------------

std::string Builder::fieldText(const slides::TextRun& run, const std::optional<std::string>& elementID) {
    if (!run.field) return run.text;
    // The evaluation depends on the builder's current slide number and the date, locale and time
    // zone of the options, so the slide number must be set before runs are laid out.
    slides::TextFieldContext context{slideNumber, options.fieldDate, options.fieldLocaleIdentifier,
                                     options.fieldTimeZoneIdentifier};
    slides::TextFieldEvaluation evaluation = slides::TextFieldEvaluator::evaluate(*run.field, context);
    // Without an element there is nothing to attach a notice to, so the diagnostics are dropped.
    if (elementID) {
        for (slides::SlideDiagnostic& diagnostic : evaluation.diagnostics) {
            addNotice("layout.field", std::move(diagnostic.message), *elementID);
        }
    }
    return std::move(evaluation.text);
}

std::string Builder::extractedText(const std::vector<slides::Element>& elements) {
    std::string joined;
    bool first = true;
    for (const slides::Element& element : elements) {
        std::string text = elementText(element);
        // Skipped before the separator is written, so elements without text leave no blank lines.
        if (text.empty()) continue;
        if (!first) joined.push_back('\n');
        joined.append(text);
        first = false;
    }
    return joined;
}

// The first kind of content present decides, in the order text, diagram, chart, table, even if it
// turns out empty. Children are visited only when there is none of these, through extractedText,
// which calls back here for each child.
std::string Builder::elementText(const slides::Element& element) {
    if (element.text) {
        std::string text;
        for (std::size_t index = 0; index < element.text->paragraphs.size(); ++index) {
            // The break goes between paragraphs, whether empty or not, so an empty paragraph stays
            // visible as a blank line.
            if (index > 0) text.push_back('\n');
            for (const slides::TextRun& run : element.text->paragraphs[index].runs) {
                // Passing no element keeps extraction from adding notices for fields.
                text.append(run.field ? fieldText(run, std::nullopt) : run.text);
            }
        }
        return text;
    }
    if (element.diagram) {
        std::string text;
        for (std::size_t index = 0; index < element.diagram->dataTexts.size(); ++index) {
            if (index > 0) text.push_back('\n');
            text.append(element.diagram->dataTexts[index]);
        }
        return text;
    }
    if (element.chart) {
        std::vector<std::string> lines;
        // A chart without a title adds an empty line here, which the loop below leaves out.
        lines.push_back(element.chart->title.value_or(""));
        for (const slides::ChartGroup& group : element.chart->groups) {
            for (const slides::ChartSeries& series : group.series) {
                // A series titled "Sales" with the points 1 and 2 gives the line "Sales 1 2".
                std::string line = series.title.value_or("") + " ";
                if (series.values) {
                    for (std::size_t index = 0; index < series.values->points.size(); ++index) {
                        if (index > 0) line.push_back(' ');
                        line.append(series.values->points[index].text);
                    }
                }
                lines.push_back(std::move(line));
            }
        }
        std::string text;
        for (const std::string& line : lines) {
            if (line.empty()) continue;
            // Asking whether text has been written, and not which line this is, avoids a leading
            // break when the title was skipped.
            if (!text.empty()) text.push_back('\n');
            text.append(line);
        }
        return text;
    }
    if (element.table) return element.table->plainText();
    // Reached by groups and by elements without content; with no children the result is empty and
    // the caller skips it.
    return extractedText(element.children);
}

}  // namespace quillary::layout
