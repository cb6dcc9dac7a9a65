/*
 * Turns a text's paragraphs into one attributed string and tunes its line spacing so that
 * baselines lie where Office font metrics put them. The paragraphs are first joined with newlines
 * and laid out once; the sizes found on their lines then give percentage spacing its base. Next,
 * facts are gathered for each laid-out line, and from these the distance between neighbouring
 * lines is corrected through a style on the upper line. Styles change the text only, so the layout
 * has to be updated before new baselines can be read. Whatever can't be matched keeps the engine's
 * spacing, often with a notice.
 */
#include "presentation/presentation_rendering/text_building.h"

#include <algorithm>
#include <cmath>

#include <unicode/uchar.h>

#include "presentation/presentation_model/notice_number.h"

namespace quillary::layout {

namespace {

// Replaces box width and insets altogether when the text doesn't wrap.
constexpr double unwrappedLayoutWidth = 1'000'000;

// Added for each such paragraph, as is the zero spacing notice; the notices further down appear at
// most once per element.
const char* const emptyParagraphNotice =
    "空段落の文字書式が未指定のため、直前の書式またはテキストエンジンの既定書式で行高を近似します。";
const char* const zeroSpacingNotice =
    "0の行送りはテキストエンジンの自然行高で近似します。指定値はレイアウトに保持しています。";
const char* const pointsRangeNotice =
    "ポイント指定の行高補正に有効な行範囲・leadingを取得できないため、テキストエンジンの行送りで近似します。";
const char* const missingFontNotice = "実フォントの行高指標を取得できないため、テキストエンジンの行送りで近似します。";
// Accompanies a correction that is still attempted, as changedMetricsNotice does; the other
// boundary notices mean that the engine's own spacing stays.
const char* const blendedBoundaryNotice =
    "割合の倍率境界を実フォントのテキストエンジン行高比で近似します。PowerPointのベースライン配分と差が残る場合がありま"
    "す。";
const char* const blendUnavailableNotice =
    "割合の倍率境界で有効なテキストエンジン行高比を取得できないため、テキストエンジンの行送りで近似します。";
const char* const mixedBoundaryNotice =
    "字体・文字サイズ・空行を伴う割合の倍率境界は未対応のため、テキストエンジンの行送りで近似します。";
const char* const changedMetricsNotice =
    "行境界で字体の行高指標・文字サイズが変わるため、実フォントの前行descentと次行ascentで行送りを近似します。"
    "PowerPointの行配置と差が残る場合があります。";
const char* const breakFormattingNotice =
    "可視文字と異なる改行書式が行高を変える境界は未検証のため、テキストエンジンの行送りで近似します。";
const char* const infiniteAdjustmentNotice = "行高補正が有限値ではないため、テキストエンジンの行送りで近似します。";

double numberOrZero(double value) { return std::isfinite(value) ? value : 0; }
// Unlike numberOrZero, this drops negative values too, so negative paragraph spacing adds nothing
// to a gap.
double positivePart(double value) { return std::isfinite(value) && value > 0 ? value : 0; }

// The scalar at `index` and how many units it takes; a lone surrogate reads as itself (one unit).
std::pair<char32_t, std::size_t> scalarAt(std::u16string_view text, std::size_t index) {
    // A high and a low surrogate join into one scalar: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600, two units long.
    char32_t unit = text[index];
    if (unit >= 0xD800 && unit < 0xDC00 && index + 1 < text.size() && text[index + 1] >= 0xDC00 &&
        text[index + 1] < 0xE000) {
        return {0x10000 + ((unit - 0xD800) << 10) + (text[index + 1] - 0xDC00), 2};
    }
    return {unit, 1};
}

// Points are taken as written, while a percentage is a factor on the base: 0.5 with a base of 18
// gives 9. With nothing written, the plain value is returned and the base is ignored.
double spacingValue(const std::optional<LayoutSpacing>& written, double plain, double base) {
    if (!written) return plain;
    return written->kind == LayoutSpacing::Kind::points ? written->value : written->value * base;
}

// A paragraph's line height multiple: its percentage, or its plain spacing when nothing is written;
// points spacing has none.
std::optional<double> spacingMultiple(const LayoutParagraph& paragraph) {
    if (!paragraph.lineSpacingValue) return paragraph.lineSpacing;
    if (paragraph.lineSpacingValue->kind == LayoutSpacing::Kind::percentage) return paragraph.lineSpacingValue->value;
    return std::nullopt;
}

// A paragraph's range in the joined text, in UTF-16 units and including the newline added to it.
// The paragraph pointer refers into the caller's LayoutText. Both sizes stay 0 until the first
// layout shows where the lines break.
struct ParagraphRecord {
    std::size_t start = 0;
    std::size_t length = 0;
    const LayoutParagraph* paragraph = nullptr;
    double firstLineSize = 0;
    double lastLineSize = 0;
};

// What the boundary step needs to know of one line. The record points into the records vector,
// which must not grow once lines have been assigned.
struct LineFacts {
    double ascent = 0;  // the layout's typographic values
    double descent = 0;
    double leading = 0;
    const ParagraphRecord* record = nullptr;
    // Set only if every run on the line has known metrics; a line without it takes no part in
    // boundary corrections.
    std::optional<SlideRenderer::OfficeLineMetrics> office;
    // True once a run holds something other than whitespace and newlines.
    bool visible = false;
    // True when the metrics of newline-only runs raise the line above what its other runs need.
    bool breakDifference = false;
};

// Compares the length with what remains after the start rather than adding the two, so huge values
// can't wrap around. Empty ranges are refused as well.
bool validRange(std::size_t start, std::size_t length, std::size_t textLength) {
    return length >= 1 && start < textLength && length <= textLength - start;
}

// The tolerance keeps rounding noise from making two lines of one font count as different.
bool sameOffice(const SlideRenderer::OfficeLineMetrics& a, const SlideRenderer::OfficeLineMetrics& b) {
    return std::abs(a.ascent - b.ascent) < 0.001 && std::abs(a.descent - b.descent) < 0.001 &&
           std::abs(a.leading - b.leading) < 0.001;
}

}  // namespace

// The result is at least 1 even when the insets use up the box: a width of 120 with insets of 60
// and 60 leaves 0 and gives 1. Values that aren't finite count as 0.
double textLayoutWidth(const LayoutText& text, double boxWidth) {
    if (!text.wrap) return unwrappedLayoutWidth;
    double width = numberOrZero(boxWidth) - numberOrZero(text.left) - numberOrZero(text.right);
    return std::max(1.0, width);
}

// Size is part of the key because the metrics are cached for a font at its size, not per face.
std::string officeMetricsKey(const Font& font) { return font.postScriptName() + "/" + noticeNumber(font.size()); }

// Looks the font up by name and size and asks SlideRenderer only on a miss, so a text with many
// runs in one font queries it once. An unavailable result is cached just the same.
const SlideRenderer::OfficeFontMetrics& TextBuildContext::officeMetrics(const Font& font) {
    std::string key = officeMetricsKey(font);
    auto found = metrics.find(key);
    if (found == metrics.end()) found = metrics.emplace(std::move(key), SlideRenderer::officeFontMetrics(font)).first;
    return found->second;
}

// The range takes in line feed, vertical tab, form feed and carriage return; the others are next
// line and the Unicode line and paragraph separators.
bool isNewlineScalar(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

// Tab needs its own test because Unicode classes it as a control character, not as a space
// separator. A no-break space does count as whitespace here.
bool isWhitespaceOrNewlineScalar(char32_t scalar) {
    return scalar == 0x09 || isNewlineScalar(scalar) || u_charType(UChar32(scalar)) == U_SPACE_SEPARATOR;
}

// Steps by whole scalars so that the two halves of a surrogate pair aren't tested separately.
// Empty text gives false.
bool containsScalarOutside(std::u16string_view text, bool (*inSet)(char32_t)) {
    for (std::size_t i = 0; i < text.size();) {
        auto [scalar, units] = scalarAt(text, i);
        if (!inSet(scalar)) return true;
        i += units;
    }
    return false;
}

// Two notices are the same when both element and message match; the first one keeps its place in
// the list.
void appendUniqueNotice(std::vector<RenderNotice>& notices, RenderNotice notice) {
    for (const auto& existing : notices) {
        if (existing.elementID == notice.elementID && existing.message == notice.message) return;
    }
    notices.push_back(std::move(notice));
}

// Appends a run span by span, cutting out a newline wherever it must take an earlier font. The
// pending font lives in the context, so it carries over from run to run: after "ab" at 18 pt, a
// "\n" in a 40 pt run is set at 18 pt. The caller must reset it at each new paragraph.
void appendResolvedRun(AttributedText& text, const LayoutRun& run, TextBuildContext& context) {
    for (const ResolvedFontSpan& span : resolveFontSpans(run, context.fonts)) {
        if (span.notice) appendUniqueNotice(context.notices, {context.elementID, *span.notice});
        TextAttributes attributes;
        attributes.font = span.font;
        attributes.color = TextColor{run.color.red, run.color.green, run.color.blue, run.color.alpha};
        attributes.language = run.language;
        attributes.underline = run.underline;

        // Newlines after a visible character take its font: a line break keeps the size of the text
        // before it. CR LF is one character; every other newline scalar is one of its own.
        std::u16string units = utf16FromUTF8(span.text);
        std::size_t pieceStart = 0;
        // Appends the units from pieceStart up to the end with the given attributes and moves
        // pieceStart on, so that successive calls cover the span without gap or overlap.
        auto flush = [&](std::size_t end, const TextAttributes& pieceAttributes) {
            if (end > pieceStart)
                text.append(std::u16string_view(units).substr(pieceStart, end - pieceStart), pieceAttributes);
            pieceStart = end;
        };
        for (std::size_t i = 0; i < units.size();) {
            auto [scalar, length] = scalarAt(units, i);
            if (!isNewlineScalar(scalar)) {
                context.pendingNewlineFont = span.font;
                i += length;
                continue;
            }
            std::size_t characterLength = scalar == U'\r' && i + 1 < units.size() && units[i + 1] == u'\n' ? 2 : 1;
            // Only the first newline after other text borrows the font. In "a\n\nb" the second one
            // finds nothing pending and stays in the next piece, with its own run's font.
            if (context.pendingNewlineFont) {
                flush(i, attributes);
                // Only the font is borrowed; colour, language and underline remain those of the
                // newline's own run.
                TextAttributes newline = attributes;
                newline.font = context.pendingNewlineFont;
                context.pendingNewlineFont.reset();
                flush(i + characterLength, newline);
            }
            i += characterLength;
        }
        // Appends what follows the last cut, or the whole span if there was none.
        flush(units.size(), attributes);
    }
}

// Builds a complete style each time, since setting one replaces what the range had; a caller that
// adds an adjustment must pass the bases again. The bases are the font sizes that percentage
// spacing before and after is multiplied by.
ParagraphStyle makeParagraphStyle(const LayoutParagraph& paragraph, bool wrap, std::optional<double> adjustment,
                                  double beforeBase, double afterBase) {
    ParagraphStyle style;
    if (paragraph.alignment == "ctr") {
        style.alignment = TextAlignment::centre;
    } else if (paragraph.alignment == "r") {
        style.alignment = TextAlignment::right;
    } else if (paragraph.alignment == "just") {
        style.alignment = TextAlignment::justified;
    } else {
        style.alignment = TextAlignment::left;  // "dist" too
    }
    style.wrap = wrap;
    double leftMargin = numberOrZero(paragraph.leftMargin);
    // The indent is relative to the margin: 36 with an indent of -36 puts the first line at 0 and
    // the others at 36. A sum below 0 is held at 0.
    style.firstLineHeadIndent = std::max(0.0, leftMargin + numberOrZero(paragraph.indent));
    style.headIndent = std::max(0.0, leftMargin);
    style.spacingBefore = spacingValue(paragraph.spaceBeforeValue, paragraph.spaceBefore, beforeBase);
    style.spacingAfter = spacingValue(paragraph.spaceAfterValue, paragraph.spaceAfter, afterBase);
    if (!paragraph.lineSpacingValue) {
        style.lineHeightMultiple = paragraph.lineSpacing;
    } else if (paragraph.lineSpacingValue->kind == LayoutSpacing::Kind::percentage) {
        style.lineHeightMultiple = paragraph.lineSpacingValue->value;
    } else {
        // An equal minimum and maximum fix the line height at the written points, whatever the
        // fonts.
        style.minimumLineHeight = paragraph.lineSpacingValue->value;
        style.maximumLineHeight = paragraph.lineSpacingValue->value;
    }
    if (adjustment) style.lineSpacingAdjustment = *adjustment;
    return style;
}

// Gives 0 when no run on the line has a font, which makes percentage spacing based on it 0 as
// well.
double largestFontSizeOnLine(const TextLayoutLine& line) {
    double largest = 0;
    for (const auto& run : line.runs) {
        if (run.font) largest = std::max(largest, run.font->size());
    }
    return largest;
}

// Works in order: join the paragraphs, lay out, restyle with the sizes found, then gather line
// facts and correct the boundaries. The returned layout is already up to date with the returned
// text; without any text there is no layout.
BuiltAttributedText buildAttributedText(const LayoutText& layoutText, std::string_view elementID, double boxWidth,
                                        const FontCatalog& catalog) {
    const double width = textLayoutWidth(layoutText, boxWidth);
    const bool wrap = layoutText.wrap;
    TextBuildContext context{std::string(elementID), catalog};
    AttributedText text;
    std::vector<ParagraphRecord> records;
    records.reserve(layoutText.paragraphs.size());
    auto notice = [&](const char* message) { context.notices.push_back({context.elementID, message}); };
    auto noticeOnce = [&](const std::string& message) {
        appendUniqueNotice(context.notices, {context.elementID, message});
    };
    auto endsWithLineFeed = [&] { return !text.empty() && text.text().back() == u'\n'; };
    auto lastAttributes = [&] { return text.empty() ? TextAttributes{} : text.attributesAt(text.length() - 1); };

    // Phase 1: the paragraphs.
    const std::size_t count = layoutText.paragraphs.size();
    for (std::size_t k = 0; k < count; ++k) {
        const LayoutParagraph& paragraph = layoutText.paragraphs[k];
        // A font still pending from the paragraph before must not reach this one's first newline.
        context.pendingNewlineFont.reset();
        const std::size_t start = text.length();
        for (const LayoutRun& run : paragraph.runs) appendResolvedRun(text, run, context);

        // A paragraph that added nothing still needs a newline to get a line of its own. The end
        // run decides its format, then the last run, then the text before it, the last with a
        // notice.
        if (text.length() == start) {
            const LayoutRun* mark = paragraph.endRun         ? &*paragraph.endRun
                                    : paragraph.runs.empty() ? nullptr
                                                             : &paragraph.runs.back();
            if (mark) {
                LayoutRun newline = *mark;
                newline.text = "\n";
                newline.underline = false;
                appendResolvedRun(text, newline, context);
            } else {
                text.append(std::u16string_view(u"\n"), lastAttributes());
                notice(emptyParagraphNotice);
            }
        } else if (endsWithLineFeed() && paragraph.endRun) {
            LayoutRun newline = *paragraph.endRun;
            newline.text = "\n";
            newline.underline = false;
            appendResolvedRun(text, newline, context);
        } else if (k + 1 < count || endsWithLineFeed()) {
            text.append(std::u16string_view(u"\n"), lastAttributes());
        }

        const std::size_t length = text.length() - start;
        if (length == 0) continue;
        // The bases are 0 for now because the sizes on the first and last line are known only
        // after layout.
        text.setParagraphStyle(start, length, makeParagraphStyle(paragraph, wrap, std::nullopt, 0, 0));
        records.push_back(ParagraphRecord{start, length, &paragraph, 0, 0});
        if (paragraph.lineSpacingValue && paragraph.lineSpacingValue->value == 0) notice(zeroSpacingNotice);
    }
    if (text.empty()) return {std::move(text), std::move(context.notices), std::nullopt};

    // The largest font on each paragraph's first and last line. The layout sets every paragraph on
    // its own, so a paragraph breaks within the whole text exactly as it would alone: the whole text
    // is shaped once, and only its placement is computed again as the styles change.
    TextLayout layout(text, width, catalog);
    {
        // Lines and records both run in text order, so a single forward pass pairs them.
        std::size_t next = 0;
        for (const TextLayoutLine& line : layout.lines()) {
            while (next < records.size() && line.start >= records[next].start + records[next].length) ++next;
            if (next == records.size()) break;
            ParagraphRecord& record = records[next];
            if (line.start < record.start) continue;
            if (line.start == record.start) record.firstLineSize = largestFontSizeOnLine(line);
            // Each further line overwrites this, which leaves the size of the paragraph's last
            // line.
            record.lastLineSize = largestFontSizeOnLine(line);
        }
    }
    for (const ParagraphRecord& record : records) {
        text.setParagraphStyle(
            record.start, record.length,
            makeParagraphStyle(*record.paragraph, wrap, std::nullopt, record.firstLineSize, record.lastLineSize));
    }
    // Phase 3 reads baselines, which must already include the percentage spacing just set.
    layout.update(text);

    // Phase 2: the lines of the whole text.
    const auto& lines = layout.lines();
    std::vector<LineFacts> facts(lines.size());
    std::size_t recordIndex = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TextLayoutLine& line = lines[i];
        LineFacts& fact = facts[i];
        fact.ascent = line.ascent;
        fact.descent = line.descent;
        fact.leading = line.leading;
        // Stops at the last record, so the index stays valid; the range test below then rejects a
        // line that lies outside it.
        while (recordIndex + 1 < records.size() &&
               line.start >= records[recordIndex].start + records[recordIndex].length) {
            ++recordIndex;
        }
        const ParagraphRecord& candidate = records[recordIndex];
        if (line.start >= candidate.start && line.start < candidate.start + candidate.length) fact.record = &candidate;

        // Exact line heights leave the engine's leading as an extra, so it is taken off again: a
        // leading of 3 gives an adjustment of -3. The last line has nothing below it to move. An
        // infinite leading passes the test for > 0 and ends in the notice.
        if (fact.record && fact.record->paragraph->lineSpacingValue &&
            fact.record->paragraph->lineSpacingValue->kind == LayoutSpacing::Kind::points) {
            const double points = fact.record->paragraph->lineSpacingValue->value;
            if (points > 0 && i + 1 < lines.size() && line.leading > 0) {
                if (validRange(line.start, line.length, text.length()) && std::isfinite(line.leading)) {
                    text.setParagraphStyle(line.start, line.length,
                                           makeParagraphStyle(*fact.record->paragraph, wrap, -line.leading,
                                                              fact.record->firstLineSize, fact.record->lastLineSize));
                } else {
                    noticeOnce(pointsRangeNotice);
                }
            }
            // Leaves office unset, so phase 3 skips the boundaries on both sides of this line.
            continue;
        }

        bool complete = true;
        SlideRenderer::OfficeLineMetrics maxima, visibleMaxima;
        for (const TextGlyphRun& run : line.runs) {
            if (!run.font) {
                noticeOnce(missingFontNotice);
                // The loop goes on so that other fonts on the line can still report their notices,
                // but the line's metrics are dropped.
                complete = false;
                continue;
            }
            const auto& metrics = context.officeMetrics(*run.font);
            if (const std::string* unavailable = metrics.notice()) {
                noticeOnce(*unavailable);
                complete = false;
                continue;
            }
            const auto& known = *metrics.metrics();
            // Each part is maximised by itself, so ascent and descent may come from different
            // fonts.
            maxima.ascent = std::max(maxima.ascent, known.ascent);
            maxima.descent = std::max(maxima.descent, known.descent);
            maxima.leading = std::max(maxima.leading, known.leading);
            if (!validRange(run.start, run.length, text.length())) continue;
            std::u16string_view runText = std::u16string_view(text.text()).substr(run.start, run.length);
            if (containsScalarOutside(runText, isWhitespaceOrNewlineScalar)) fact.visible = true;
            // Spaces count here, though they don't make a line visible; only runs made up of
            // newlines are left out.
            if (containsScalarOutside(runText, isNewlineScalar)) {
                visibleMaxima.ascent = std::max(visibleMaxima.ascent, known.ascent);
                visibleMaxima.descent = std::max(visibleMaxima.descent, known.descent);
                visibleMaxima.leading = std::max(visibleMaxima.leading, known.leading);
            }
        }
        if (complete && maxima.ascent + maxima.descent + maxima.leading > 0) fact.office = maxima;
        // With text of ascent 17 and a newline of ascent 30, the maxima differ and this is true. A
        // line of newlines alone has visible maxima of 0 and gives false.
        fact.breakDifference = visibleMaxima.ascent + visibleMaxima.descent + visibleMaxima.leading > 0 &&
                               (std::abs(maxima.ascent - visibleMaxima.ascent) >= 0.001 ||
                                std::abs(maxima.descent - visibleMaxima.descent) >= 0.001 ||
                                std::abs(maxima.leading - visibleMaxima.leading) >= 0.001);
    }

    // Phase 3: the boundaries between percentage-spaced lines, from the layout of phase 2.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const LineFacts& upper = facts[i];
        const LineFacts& lower = facts[i + 1];
        if (!upper.record || !lower.record || !upper.office || !lower.office) continue;
        auto multiple = spacingMultiple(*upper.record->paragraph);
        auto lowerMultiple = spacingMultiple(*lower.record->paragraph);
        // Written as a negated test so that NaN is skipped along with zero and negative multiples.
        if (!multiple || !lowerMultiple || !(*multiple > 0) || !(*lowerMultiple > 0)) continue;
        const bool sameMetrics = sameOffice(*upper.office, *lower.office);
        const auto& office = *upper.office;
        // The wanted distance from the upper baseline to the lower one, without paragraph spacing.
        double target = 0;
        // Lines of one paragraph share its multiple, so this case arises only between paragraphs.
        if (std::abs(*multiple - *lowerMultiple) >= 1e-6) {
            const bool sameLayoutMetrics = std::abs(upper.ascent - lower.ascent) < 0.001 &&
                                           std::abs(upper.descent - lower.descent) < 0.001 &&
                                           std::abs(upper.leading - lower.leading) < 0.001;
            if (!(sameMetrics && sameLayoutMetrics && upper.visible && lower.visible && !upper.breakDifference &&
                  !lower.breakDifference)) {
                noticeOnce(mixedBoundaryNotice);
                continue;
            }
            const double a = upper.ascent, d = upper.descent, l = upper.leading;
            if (!(std::isfinite(a) && std::isfinite(d) && std::isfinite(l) && a > 0 && d >= 0 && l >= 0 &&
                  a + d + l > 0)) {
                noticeOnce(blendUnavailableNotice);
                continue;
            }
            // The ratio is the part of a line above its baseline. The upper multiple scales what
            // lies below the upper baseline, the lower one what lies above the next. With ascent
            // 15, descent 4 and leading 1 it is 0.75; multiples 1 and 2 give 0.25 + 1.5 = 1.75, so
            // an Office height of 20 yields 35.
            const double ratio = a / (a + d + l);
            target =
                (office.leading + office.descent + office.ascent) * (*multiple * (1 - ratio) + *lowerMultiple * ratio);
            noticeOnce(blendedBoundaryNotice);
        } else if (sameMetrics) {
            target = *multiple * (office.leading + office.descent + office.ascent);
        } else if (!upper.breakDifference && !lower.breakDifference) {
            // The space between two baselines holds the upper line's descent and leading but the
            // lower line's ascent: 4 + 1 + 30 at a multiple of 1.2 makes 42.
            target = *multiple * (office.leading + office.descent + lower.office->ascent);
            noticeOnce(changedMetricsNotice);
        } else {
            noticeOnce(breakFormattingNotice);
            continue;
        }

        double gap = 0;
        // Spacing between paragraphs is part of the measured baseline distance. It must use the
        // same size bases as the styles above, or the correction would absorb the difference.
        if (upper.record != lower.record) {
            const LayoutParagraph& above = *upper.record->paragraph;
            const LayoutParagraph& below = *lower.record->paragraph;
            // As the layout takes them: only positive spacing counts.
            gap = positivePart(spacingValue(above.spaceAfterValue, above.spaceAfter, upper.record->lastLineSize)) +
                  positivePart(spacingValue(below.spaceBeforeValue, below.spaceBefore, lower.record->firstLineSize));
        }
        // The gap is removed before comparing: baselines 30 apart with a gap of 10 leave 20, so a
        // target of 24 gives an adjustment of 4.
        const double adjustment = target - ((lines[i + 1].baseline - lines[i].baseline) - gap);
        if (!std::isfinite(adjustment)) {
            noticeOnce(infiniteAdjustmentNotice);
            continue;
        }
        if (validRange(lines[i].start, lines[i].length, text.length())) {
            // The adjustment goes on the upper line's range alone, since the other lines of the
            // paragraph may need different values.
            text.setParagraphStyle(lines[i].start, lines[i].length,
                                   makeParagraphStyle(*upper.record->paragraph, wrap, adjustment,
                                                      upper.record->firstLineSize, upper.record->lastLineSize));
        }
    }
    // Brings in the adjustments of phases 2 and 3 together, and must come before the text is moved
    // out.
    layout.update(text);
    return {std::move(text), std::move(context.notices), std::move(layout)};
}

}  // namespace quillary::layout
