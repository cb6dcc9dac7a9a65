#include "presentation/presentation_rendering/font_resolution.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <new>

#include "base/utf8.h"
#include "presentation/presentation_model/notice_number.h"

namespace quillary::layout {

namespace {

// Goes through the text by the length each decoding reports, so the loop ends only if that length
// is above zero for broken input too.
std::u32string scalarsOf(std::string_view text) {
    std::u32string scalars;
    for (std::size_t position = 0; position < text.size();) {
        auto scalar = utf8::decodeReplacing(text, position);
        scalars.push_back(scalar.value);
        position += scalar.length;
    }
    return scalars;
}

// Changes A to Z only and ignores the locale, which std::tolower would not.
std::string lowerASCII(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool inRanges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Combining marks count as letters, so that the vowel signs of scripts such as Devanagari are not
// taken for neutral.
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }

bool isAlphanumeric(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Control and format characters and variation selectors need no glyph of their own.
bool needsNoGlyph(char32_t c) {
    auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

// Characters without a glyph never speak against a font, so a cluster made of them alone, such as
// a line break, is covered by whichever font is asked.
bool covers(const Font& font, std::u32string_view scalars) {
    return std::all_of(scalars.begin(), scalars.end(), [&](char32_t c) { return needsNoGlyph(c) || font.covers(c); });
}

// Drops the characters that covers ignores, so that the cascade is asked only for those that must
// be drawn.
std::u32string glyphScalars(std::u32string_view scalars) {
    std::u32string needed;
    for (char32_t c : scalars) {
        if (!needsNoGlyph(c)) needed.push_back(c);
    }
    return needed;
}

// Lower case, letters and digits only: "Yu Gothic UI" is "yugothicui".
std::string normalizedName(std::string_view name) {
    std::string normalized;
    for (char32_t c : scalarsOf(name)) {
        if (isAlphanumeric(c)) utf8::append(normalized, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    }
    return normalized;
}

// The text's grapheme clusters, in order.
std::vector<std::string_view> graphemeClusters(std::string_view text) {
    // Kept per thread, because creating one is costly and an ICU iterator must not be used by two
    // threads at once. The root locale makes the breaks independent of the user's settings.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !made) throw std::bad_alloc();
        return made;
    }();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    iterator->setText(utext, status);
    // The views point into the caller's text, which must stay alive and unchanged while they are
    // used.
    std::vector<std::string_view> clusters;
    if (U_SUCCESS(status)) {
        // Over a UTF-8 UText the iterator reports byte offsets, so they can cut the string
        // directly.
        int32_t start = iterator->first();
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
            clusters.push_back(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        }
    }
    // The iterator keeps no reference to the text once it is given another.
    UText* none = utext_openUTF8(nullptr, "", 0, &status);
    iterator->setText(none, status);
    utext_close(none);
    utext_close(utext);
    // Checked only after both texts are closed, so that a failure reported through the status
    // leaks neither.
    if (U_FAILURE(status)) throw std::bad_alloc();
    return clusters;
}

// Bold first, then italic; resolveFontSpans reads them by position.
const char* const styleNames[] = {"太字", "斜体"};

}  // namespace

// ---- Classification -----------------------------------------------------------------------------

ScriptClass classifyScript(std::string_view character, const std::optional<std::string>& language) {
    // The tests below run in a fixed order, and the first one met by some scalar of the cluster
    // decides, so a cluster of mixed scalars takes the earlier class.
    const std::string lang = lowerASCII(language.value_or(""));
    const std::u32string scalars = scalarsOf(character);
    auto any = [&](auto&& test) { return std::any_of(scalars.begin(), scalars.end(), test); };

    // Kana, half-width forms included, mean Japanese whatever the language says.
    if (any([](char32_t c) {
            return inRanges(c, {{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0xFF66, 0xFF9F}, {0x1B000, 0x1B16F}});
        })) {
        return ScriptClass::japanese;
    }
    // Chinese characters and CJK punctuation are shared between languages, so the tag decides:
    // "zh-CN" and "ko" give eastAsian, while other tags or none give japanese.
    if (any([](char32_t c) {
            return inRanges(c, {{0x3400, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x323AF}, {0x3000, 0x303F}});
        })) {
        return startsWith(lang, "zh") || startsWith(lang, "ko") ? ScriptClass::eastAsian : ScriptClass::japanese;
    }
    // Hangul syllables and jamo, half-width ones included.
    if (any([](char32_t c) {
            return inRanges(c,
                            {{0xAC00, 0xD7FF}, {0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xFFA0, 0xFFDC}});
        })) {
        return ScriptClass::eastAsian;
    }
    // Full-width forms have the opposite default: without a tag beginning with "ja" they are
    // eastAsian.
    if (any([](char32_t c) { return inRanges(c, {{0xFF01, 0xFF60}, {0xFFE0, 0xFFEE}}); })) {
        return startsWith(lang, "ja") ? ScriptClass::japanese : ScriptClass::eastAsian;
    }
    // ASCII digits count as Latin, but other characters of these blocks must be letters: "7" is
    // latin, while "+" falls through to neutral.
    if (any([](char32_t c) {
            if (c >= '0' && c <= '9') return true;
            return isLetter(c) && inRanges(c, {{0x0000, 0x024F},
                                               {0x1D00, 0x1DBF},
                                               {0x1E00, 0x1EFF},
                                               {0xA720, 0xA7FF},
                                               {0xAB30, 0xAB6F},
                                               {0x10780, 0x107BF},
                                               {0x1DF00, 0x1DFFF}});
        })) {
        return ScriptClass::latin;
    }
    // Letters of the remaining scripts, such as Greek or Arabic, and characters shown as emoji by
    // default.
    if (any([](char32_t c) {
            return isLetter(c) || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION);
        })) {
        return ScriptClass::complexScript;
    }
    // Spaces and most punctuation end here; resolveFontSpans lets them follow the text before
    // them.
    return ScriptClass::neutral;
}

// ---- Lookup -------------------------------------------------------------------------------------

std::string fontKey(std::string_view family, double size) {
    // The size belongs in the key because a cached font is made for one size.
    std::string key(family);
    key += '/';
    key += noticeNumber(size);
    return key;
}

std::optional<Font> lookUpFontFamily(std::string_view name, double size, FontLookupCache& cache) {
    // An empty name, or one with the leading plus of theme references such as "+mn-lt", is not
    // looked up and leaves no trace in the cache.
    if (name.empty() || name.front() == '+') return std::nullopt;
    std::string key = fontKey(name, size);
    // resolveFontSpans asks again for every cluster, so failures are remembered as well as finds;
    // otherwise a missing family would be searched for at each character.
    if (auto found = cache.found.find(key); found != cache.found.end()) return found->second;
    if (cache.failed.count(key)) return std::nullopt;

    const std::string wanted = normalizedName(name);
    std::optional<Font> font;
    // These names are answered with the interface font directly, without comparing its own name to
    // the wanted one.
    if (wanted == "sfpro" || wanted == "sfprotext" || wanted == "sfprodisplay") {
        font = cache.catalog->userInterface("en", size);
    } else if (auto made = cache.catalog->named(name, size)) {
        // Fontconfig can answer an unknown name with some other font, so the result counts only if
        // one of its own names agrees. Normalizing lets "Yu Gothic" match "YuGothic".
        auto matches = [&](const std::string& candidate) { return normalizedName(candidate) == wanted; };
        // Family, full name, PostScript name, in that order; fontconfig's other names of the
        // family (in other languages) count as family names.
        if (std::any_of(made->familyNames().begin(), made->familyNames().end(), matches) ||
            std::any_of(made->fullNames().begin(), made->fullNames().end(), matches) ||
            matches(made->postScriptName())) {
            font = std::move(made);
        }
    }
    if (!font) {
        // Office families the machine lacks, through the faces made to take their place.
        if (auto standIn = cache.catalog->metricCompatible(name, size)) {
            font = std::move(standIn);
            cache.standIns.insert(key);
        }
    }
    if (!font) {
        cache.failed.insert(std::move(key));
        return std::nullopt;
    }
    cache.found.emplace(std::move(key), *font);
    return font;
}

// ---- Spans --------------------------------------------------------------------------------------

namespace {

// The families to try, in order: the one set for the script, then the general one. Unset entries
// drop out; an empty name stays and fails in lookUpFontFamily.
std::vector<std::string> candidateFamilies(const LayoutRun& run, ScriptClass scriptClass) {
    std::vector<const std::optional<std::string>*> families;
    switch (scriptClass) {
        case ScriptClass::latin:
        case ScriptClass::neutral: families = {&run.fontFamily}; break;
        case ScriptClass::japanese:
        case ScriptClass::eastAsian: families = {&run.eastAsianFontFamily, &run.fontFamily}; break;
        case ScriptClass::complexScript: families = {&run.complexScriptFontFamily, &run.fontFamily}; break;
    }
    std::vector<std::string> present;
    for (const auto* family : families) {
        if (*family) present.push_back(**family);
    }
    return present;
}

// The language passed on when none of the run's families will do. Japanese text tagged "en-US"
// still gets "ja", while "ja-JP" is kept as "ja-jp"; eastAsian and complexScript use the run's tag
// unchanged, or an empty one.
std::string fallbackLanguage(const LayoutRun& run, ScriptClass scriptClass) {
    switch (scriptClass) {
        case ScriptClass::latin:
        case ScriptClass::neutral: return "en";
        case ScriptClass::japanese: {
            std::string lang = lowerASCII(run.language.value_or(""));
            return startsWith(lang, "ja") ? lang : "ja";
        }
        case ScriptClass::eastAsian:
        case ScriptClass::complexScript: return run.language.value_or("");
    }
    return "";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

// Asks for both traits together, then for bold alone, then for italic on top of that result,
// keeping the font at hand where a step fails. What could not be had shows in the traits of the
// result, which resolveFontSpans compares with the run.
std::optional<Font> styled(const Font& font, const LayoutRun& run, const FontCatalog& catalog) {
    if (!run.bold && !run.italic) return font;
    if (auto both = catalog.withTraits(font, {run.bold, run.italic})) return both;
    if (!run.bold) return font;
    Font result = catalog.withTraits(font, {true, false}).value_or(font);
    if (run.italic) result = catalog.withTraits(result, {false, true}).value_or(result);
    return result;
}

// Two absent fonts count as the same, so that neighbouring characters that cannot be drawn share
// one span and one notice.
bool sameFont(const std::optional<Font>& a, const std::optional<Font>& b) {
    if (!a || !b) return !a && !b;
    return a->postScriptName() == b->postScriptName() && a->size() == b->size() && a->traits() == b->traits();
}

}  // namespace

std::vector<ResolvedFontSpan> resolveFontSpans(const LayoutRun& run, FontLookupCache& cache) {
    std::vector<ResolvedFontSpan> spans;
    if (run.text.empty()) return spans;
    std::string text = run.text;
    // Repaired before the text is cut up, so the spans carry valid UTF-8 even if the run does not.
    // The clusters below are views into this local copy.
    if (!utf8::isValid(text)) {
        std::string repaired;
        for (char32_t c : scalarsOf(text)) utf8::append(repaired, c);
        text = std::move(repaired);
    }

    // Neutral characters take the class of the text before them, and leading ones count as Latin:
    // in "あ A" the space is looked up as Japanese.
    ScriptClass running = ScriptClass::latin;
    for (std::string_view character : graphemeClusters(text)) {
        ScriptClass scriptClass = classifyScript(character, run.language);
        if (scriptClass == ScriptClass::neutral) {
            scriptClass = running;
        } else {
            running = scriptClass;
        }
        const std::u32string scalars = scalarsOf(character);
        const std::vector<std::string> candidates = candidateFamilies(run, scriptClass);

        std::optional<Font> font;
        // Points into candidates, which lives until the end of this pass.
        const std::string* standInFor = nullptr;
        for (const auto& family : candidates) {
            auto candidate = lookUpFontFamily(family, run.fontSize, cache);
            // The font must cover the whole cluster, so that a letter and its accents come from
            // one font.
            if (candidate && covers(*candidate, scalars)) {
                font = std::move(candidate);
                if (cache.standIns.count(fontKey(family, run.fontSize))) standInFor = &family;
                break;
            }
        }
        const bool fallback = !font;
        if (fallback) {
            const std::string language = fallbackLanguage(run, scriptClass);
            auto ui = cache.catalog->userInterface(language, run.fontSize);
            // The interface font is taken as it is only for Latin; other scripts go through the
            // cascade with their language, even if it covers them.
            if (ui && scriptClass == ScriptClass::latin && covers(*ui, scalars)) {
                font = std::move(ui);
            } else if (ui) {
                font = cache.catalog->cascade(*ui, glyphScalars(scalars), language);
            }
        }
        // Coverage was tested on the unstyled font; the style is applied to the one chosen.
        if (font) font = styled(*font, run, *cache.catalog);

        std::vector<std::string> notices;
        std::vector<std::string> named;
        for (const auto& family : candidates) {
            if (!family.empty()) named.push_back(family);
        }
        // Names all candidates of this script in the order they were tried, or says that none was
        // specified.
        const std::string families = named.empty() ? std::string("未指定") : joined(named, " / ");
        if (!font) {
            notices.push_back("フォント " + families +
                              " または必要な字形が使えず、代わりのフォントもないため、文字を描画しません。");
        } else {
            // At most one notice about the choice of font is made; the one about missing styles
            // can follow it.
            if (fallback) {
                notices.push_back("フォント " + families + " または必要な字形が使えないため、" +
                                  font->postScriptName() + " を使用しました。");
            } else if (standInFor) {
                notices.push_back("フォント " + *standInFor + " がないため、字幅の互換な " + font->postScriptName() +
                                  " を使用しました。");
            }
            FontTraits traits = font->traits();
            std::vector<std::string> missing;
            if (run.bold && !traits.bold) missing.push_back(styleNames[0]);
            if (run.italic && !traits.italic) missing.push_back(styleNames[1]);
            if (!missing.empty()) {
                notices.push_back(font->postScriptName() + " は指定された" + joined(missing, "・") +
                                  "を持たないため、利用できる書式で描画します。");
            }
        }
        std::optional<std::string> notice;
        if (!notices.empty()) notice = joined(notices, " ");

        // A span holds a single notice, so equal fonts are not enough: text that reached the same
        // font by fallback stays apart from text that named it.
        if (!spans.empty() && sameFont(spans.back().font, font) && spans.back().notice == notice) {
            spans.back().text += character;
        } else {
            spans.push_back({std::string(character), std::move(font), std::move(notice)});
        }
    }
    return spans;
}

}  // namespace quillary::layout
