/*
 * Walks a presentation model from the outside in and throws at the first value the writer could
 * not store. The path runs from slide size, metadata and theme to the slides, then recursively
 * through each element and its children. Text in notes, shapes and table cells goes through one
 * shared body check. The branches end in a few small tests for measures, characters and colours,
 * which throw through a single helper. The only state carried along is the sets of ids seen, one
 * for the slides and a fresh one per slide for elements, plus an ICU break iterator kept per
 * thread.
 */
#include "presentation/slide_pptx/writer/model_validation.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <variant>

#include "base/async/cancellation.h"
#include "base/hex.h"
#include "base/utf8.h"
#include "presentation/slide_core/slide_error.h"

namespace quillary::slides {

// The last five names, bg1 to phClr, may be referenced by a colour but are not theme entries, so
// requiredThemeColorNames leaves them out.
const std::array<std::string_view, 17> schemeColorNames = {
    "dk1",     "lt1",     "dk2",     "lt2",   "accent1",  "accent2", "accent3", "accent4", "accent5",
    "accent6", "hlink",   "folHlink", "bg1",  "bg2",      "tx1",     "tx2",     "phClr",
};

const std::array<std::string_view, 12> requiredThemeColorNames = {
    "dk1", "lt1", "dk2", "lt2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink", "folHlink",
};

// Matched by exact, case-sensitive comparison in validateBullet. The size is part of the type here
// and in the header; a size larger than the list would leave empty entries that match an empty
// scheme name.
const std::array<std::string_view, 41> autoNumberSchemes = {
    "alphaLcParenBoth",  "alphaUcParenBoth",  "alphaLcParenR",         "alphaUcParenR",
    "alphaLcPeriod",     "alphaUcPeriod",     "arabicParenBoth",       "arabicParenR",
    "arabicPeriod",      "arabicPlain",       "romanLcParenBoth",      "romanUcParenBoth",
    "romanLcParenR",     "romanUcParenR",     "romanLcPeriod",         "romanUcPeriod",
    "circleNumDbPlain",  "circleNumWdBlackPlain", "circleNumWdWhitePlain", "arabicDbPeriod",
    "arabicDbPlain",     "ea1ChsPeriod",      "ea1ChsPlain",           "ea1ChtPeriod",
    "ea1ChtPlain",       "ea1JpnChsDbPeriod", "ea1JpnKorPlain",        "ea1JpnKorPeriod",
    "arabic1Minus",      "arabic2Minus",      "hebrew2Minus",          "thaiAlphaPeriod",
    "thaiAlphaParenR",   "thaiAlphaParenBoth", "thaiNumPeriod",        "thaiNumParenR",
    "thaiNumParenBoth",  "hindiAlphaPeriod",  "hindiNumPeriod",        "hindiNumParenR",
    "hindiAlpha1Period",
};

// kImageExtensions in new_slides.cpp holds the same eight types. A type added only here would pass
// validation and then be refused by imageRelationship for want of an extension.
const std::array<std::string_view, 8> newImageContentTypes = {
    "image/png", "image/jpeg", "image/gif", "image/tiff", "image/bmp", "image/svg+xml", "image/x-emf", "image/x-wmf",
};

namespace {

// Shared by both measure tests, so the message does not tell a negative value from a non-finite or
// oversized one.
constexpr const char* kMeasure = "非有限・範囲外・負の寸法";
constexpr const char* kUnsafeCharacter = "XMLに保存できない制御文字";
constexpr const char* kRGB = "RGBは6桁の16進数です";

// Does not return, so code after a refuse call may rely on the tested condition.
[[noreturn]] void refuse(std::string message) { throw SlideError::invalidModel(std::move(message)); }

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

// The limit is exclusive in both directions: 1e11 and -1e11 fail, 99,999,999,999 passes. NaN and
// the infinities fail the first test.
bool isFiniteMeasure(double value) { return std::isfinite(value) && std::fabs(value) < kWriterCoordinateLimit; }

void requireFiniteMeasure(double value) {
    if (!isFiniteMeasure(value)) refuse(kMeasure);
}

// -0 counts as zero.
void requireFiniteNonNegativeMeasure(double value) {
    if (!isFiniteMeasure(value) || value < 0) refuse(kMeasure);
}

void xmlTest(std::string_view text) {
    if (containsXMLUnsafeCharacter(text)) refuse(kUnsafeCharacter);
}

void xmlTestIfSet(const std::optional<std::string>& text) {
    if (text) xmlTest(*text);
}

// Null when there is no fill or the fill holds something other than a plain colour, so the callers
// skip those fills. The pointer refers into the argument and lives no longer than it.
const Color* solidColor(const std::optional<Fill>& fill) {
    return fill ? std::get_if<Color>(&fill->content) : nullptr;
}

void validateSpacing(const std::optional<TextSpacing>& spacing) {
    if (!spacing) return;
    // The generic lambda compiles only if every alternative of the spacing has a numeric `value`;
    // all of them are held to the same non-negative rule.
    std::visit([](const auto& value) { requireFiniteNonNegativeMeasure(value.value); }, spacing->content);
}

void validateBullet(const Bullet& bullet) {
    if (const auto* numbered = std::get_if<Bullet::Numbered>(&bullet.content)) {
        // The start number runs from 1 to 32,767 inclusive, so 0 and 32,768 are refused.
        if (!contains(autoNumberSchemes, numbered->scheme) || numbered->start < 1 || numbered->start > 32'767)
            refuse("箇条書き番号の種類・開始値が不正です");
    } else if (const auto* character = std::get_if<Bullet::Character>(&bullet.content)) {
        // A limit of 2 is enough to tell one character from several without scanning a long text.
        // Empty text counts 0 and is refused; "e" followed by a combining accent counts 1. A lone
        // control character also counts 1, which is why xmlTest still has to follow.
        if (userPerceivedCharacterCount(character->character, 2) != 1) refuse("箇条書きの記号は1文字です");
        xmlTest(character->character);
    }
}

// The view points into the link's own string, so it must not outlive the link. A further
// alternative in the variant would make std::get throw std::bad_variant_access.
std::string_view linkText(const Link& link) {
    if (const auto* external = std::get_if<Link::External>(&link.content)) return external->target;
    return std::get<Link::Slide>(link.content).slideID;
}

// Each paragraph's default and end styles are tested as well as its runs, so a bad value is found
// even in a paragraph without runs. The false argument keeps per-script fonts out of body text.
void validateBody(const TextBody& body) {
    validateInsets(body.insets);
    for (const Paragraph& paragraph : body.paragraphs) {
        checkCancellation();
        validateParagraphStyle(paragraph.style);
        validateTextStyle(paragraph.defaultTextStyle, false);
        validateTextStyle(paragraph.endTextStyle, false);
        for (const TextRun& run : paragraph.runs) {
            xmlTest(run.text);
            validateTextStyle(run.style, false);
            if (run.link) {
                // Only characters and emptiness are tested here. Whether a slide link names a
                // slide that exists is decided in linkRelationship, when the link is written.
                const std::string_view target = linkText(*run.link);
                xmlTest(target);
                if (target.empty()) refuse("空のリンク");
            }
        }
    }
}

void validateTable(const Table& table) {
    const std::size_t columns = table.columnWidths.size();
    // The grid needs at least one row and one column, one height per row and full rows. With 3
    // widths and 2 heights there must be exactly 2 rows of 3 cells, and a cell covered by a merge
    // still takes its place in the row.
    bool consistent = columns > 0 && !table.rows.empty() && table.rowHeights.size() == table.rows.size();
    for (const auto& row : table.rows) consistent = consistent && row.size() == columns;
    if (!consistent) refuse("表の行列数・寸法数が不整合です");
    for (double width : table.columnWidths) requireFiniteNonNegativeMeasure(width);
    for (double height : table.rowHeights) requireFiniteNonNegativeMeasure(height);
    for (const auto& row : table.rows) {
        for (const auto& cell : row) {
            checkCancellation();
            validateBody(cell.text);
            if (const Color* color = solidColor(cell.fill)) validateColor(*color);
            validateStroke(cell.border);
            validateInsets(cell.insets);
            if (cell.rowSpan < 1 || cell.columnSpan < 1) refuse("セル結合のサイズが不正です");
        }
    }
    xmlTestIfSet(table.styleID);
}

// Which content an element of each kind may carry.
void validateKind(const Element& element) {
    // Empty text still counts as text, because only the presence of the optional is tested;
    // children count only when there is at least one.
    const bool text = element.text.has_value();
    const bool image = element.image.has_value();
    const bool table = element.table.has_value();
    const bool children = !element.children.empty();
    switch (element.kind) {
        case ElementKind::shape:
            if (image || table || children) refuse("図形に別種類の内容が指定されています");
            break;
        case ElementKind::connector:
            // Tested ahead of the other content so that a labelled connector gets the message that
            // tells the user to use a separate text box.
            if (text) refuse("線のラベルは別のテキストボックスで指定します");
            if (image || table || children) refuse("図形に別種類の内容が指定されています");
            break;
        case ElementKind::image:
            if (text || table || children) refuse("画像に別種類の内容が指定されています");
            break;
        case ElementKind::table:
            // Table is the one kind whose own content must be present. An image element without
            // its image passes here and is refused by serializeNewElement.
            if (!table || text || image || children) refuse("表の内容が不整合です");
            break;
        case ElementKind::group:
            if (text || image || table) refuse("グループに別種類の内容が指定されています");
            break;
        case ElementKind::opaque:
            break;
    }
}

// ICU fails here only when it cannot allocate or its data is not installed.
[[noreturn]] void throwSegmentationFailure(UErrorCode status) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    throw SlideError::unsupportedContainer("Unicode segmentation is unavailable");
}

const icu::BreakIterator& characterBreakPrototype() {
    // The static is initialised once, even when several threads arrive together. If the lambda
    // throws, it stays uninitialised and the next call tries again.
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        // A null iterator with a success status is reported as an allocation failure, so the
        // caller sees std::bad_alloc.
        if (U_FAILURE(status) || !made) throwSegmentationFailure(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR);
        return made;
    }();
    return *prototype;
}

}  // namespace

std::size_t userPerceivedCharacterCount(std::string_view text, std::size_t limit) {
    // ASCII without carriage returns is one character per byte (only CR LF joins two bytes).
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }))
        return std::min(text.size(), limit);
    // Break iterators are not thread-safe: each thread works on its own clone.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(characterBreakPrototype().clone());
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    // The explicit length lets the text hold NUL bytes and lack a terminator. The UText reads the
    // caller's bytes in place, so they must stay alive until counting ends.
    utext_openUTF8(&utext, text.data(), static_cast<std::int64_t>(text.size()), &status);
    // ICU calls do nothing when handed a failed status, so the single check below covers both the
    // opening and this call.
    iterator->setText(&utext, status);
    if (U_FAILURE(status)) {
        // UText has no destructor, so it must be closed by hand before the throw leaves the
        // function.
        utext_close(&utext);
        throwSegmentationFailure(status);
    }
    std::size_t count = 0;
    // Moves to the boundary at 0, which ends no character; each later boundary ends one. For "e",
    // U+0301, "x" the boundaries are 0, 3 and 4, which gives 2. The limit is tested before next(),
    // so the scan stops as soon as it is reached.
    iterator->first();
    while (count < limit && iterator->next() != icu::BreakIterator::DONE) ++count;
    utext_close(&utext);
    return count;
}

bool containsXMLUnsafeCharacter(std::string_view text) {
    for (std::size_t position = 0; position < text.size();) {
        const auto byte = static_cast<unsigned char>(text[position]);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
            ++position;
            continue;
        }
        const auto scalar = utf8::decodeStrict(text, position);
        if (!scalar || scalar->value == 0xFFFE || scalar->value == 0xFFFF) return true;
        // Advances by the whole sequence, so continuation bytes are never decoded as the start of
        // a character.
        position += scalar->length;
    }
    return false;
}

bool containsNonHexDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return hex::digitValue(c) < 0; });
}

bool containsNonAlphanumeric(std::string_view text) {
    // Plain ASCII range tests keep the answer independent of the locale, unlike std::isalnum.
    return std::any_of(text.begin(), text.end(), [](char c) {
        return !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    });
}

bool isRGBText(std::string_view text) {
    // Hexadecimal digits are ASCII, so six user-perceived characters are six bytes.
    return text.size() == 6 && !containsNonHexDigit(text);
}

void validateForWriting(const Presentation& presentation) {
    checkCancellation();
    requireFiniteMeasure(presentation.size.width);
    requireFiniteMeasure(presentation.size.height);
    // The finite test alone would let zero and negative sizes through; a slide needs both sides
    // above zero.
    if (!(presentation.size.width > 0 && presentation.size.height > 0)) refuse("スライド寸法は正です");
    if (presentation.firstSlideNumber && (*presentation.firstSlideNumber < std::numeric_limits<std::int32_t>::min() ||
                                          *presentation.firstSlideNumber > std::numeric_limits<std::int32_t>::max()))
        refuse("最初のスライド番号が範囲外です");

    const Metadata& metadata = presentation.metadata;
    for (const auto* text : {&metadata.title, &metadata.subject, &metadata.creator, &metadata.description, &metadata.keywords})
        xmlTestIfSet(*text);

    const Theme& theme = presentation.theme;
    xmlTest(theme.name);
    // Each font is wrapped in an otherwise empty style to reuse the text style rules, with true
    // because the theme is where per-script fonts belong.
    for (const Font* font : {&theme.titleFont, &theme.bodyFont}) {
        TextStyle style;
        style.font = *font;
        validateTextStyle(style, true);
    }
    // Stops at the first missing or malformed entry: with both dk2 and hlink missing, the message
    // names dk2.
    for (std::string_view name : requiredThemeColorNames) {
        const auto entry = theme.colors.find(std::string(name));
        if (entry == theme.colors.end()) refuse("テーマ色 " + std::string(name) + " がありません");
        if (!isRGBText(entry->second)) refuse(kRGB);
    }

    std::set<std::string, std::less<>> slideIDs;
    for (const Slide& slide : presentation.slides) {
        // An empty id gets the same message as a duplicate. buildNewPackage keys slide paths by
        // id, so two slides sharing one would share a path.
        if (slide.id.empty() || !slideIDs.insert(slide.id).second) refuse("スライドIDが重複しています");
        xmlTest(slide.name);
        if (const Color* color = solidColor(slide.background)) validateColor(*color);
        validateTextBody(slide.notes);
        // A fresh set for each slide: the same element id may appear on two slides, but not twice
        // within one, groups included.
        std::set<std::string, std::less<>> elementIDs;
        for (const Element& element : slide.elements) validateElement(element, elementIDs, 0);
    }
}

void validateElement(const Element& element, std::set<std::string, std::less<>>& elementIDs, int depth) {
    checkCancellation();
    // Depth 127 is accepted and 128 refused, which also bounds the recursion below. The depth is
    // tested first, so an element that is too deep never enters the set.
    if (depth > kWriterDeepestElementDepth || element.id.empty() || !elementIDs.insert(element.id).second)
        refuse("要素IDの重複またはグループが深すぎます");
    xmlTest(element.name);
    if (element.frame) validateRect(*element.frame);
    requireFiniteMeasure(element.rotation);
    if (const Color* color = solidColor(element.fill)) validateColor(*color);
    validateStroke(element.stroke);
    validateTextBody(element.text);
    // Emptiness needs its own test because containsNonAlphanumeric is false for empty text. This
    // checks only the form of the name; serializeNewElement checks that the preset is known.
    if (element.geometry && (element.geometry->preset.empty() || containsNonAlphanumeric(element.geometry->preset)))
        refuse("図形プリセット名が不正です");
    if (element.image) {
        xmlTest(element.image->alternativeText);
        // The type matters only when new bytes are given. Bytes without a type are refused too,
        // while a picture that only names an existing part skips the test.
        if (element.image->data && !contains(newImageContentTypes, element.image->contentType.value_or("")))
            refuse("新規画像のContent-Typeが未対応です");
    }
    if (element.table) validateTable(*element.table);
    validateKind(element);
    if (element.childFrame) validateRect(*element.childFrame);
    for (const Element& child : element.children) validateElement(child, elementIDs, depth + 1);
}

void validateTextBody(const std::optional<TextBody>& body) {
    if (body) validateBody(*body);
}

void validateParagraphStyle(const ParagraphStyle& style) {
    if (style.level && (*style.level < 0 || *style.level > 8)) refuse("段落レベルは0〜8です");
    // Only finiteness is asked of the raw values, so a negative indent such as -18 for a hanging
    // first line passes. The effective spacings are held to the non-negative rule further down.
    for (const auto* value : {&style.leftMargin, &style.indent, &style.spaceBefore, &style.spaceAfter, &style.lineSpacing})
        if (*value) requireFiniteMeasure(**value);
    if (style.lineSpacing && !style.lineSpacingValue && *style.lineSpacing < 0) refuse("行間は正です");
    if (style.bullet) validateBullet(*style.bullet);
    validateSpacing(style.effectiveLineSpacing());
    validateSpacing(style.effectiveSpaceBefore());
    validateSpacing(style.effectiveSpaceAfter());
}

void validateTextStyle(const TextStyle& style, bool allowSupplementalFonts) {
    // Written as a negated range so that NaN, which fails every comparison, is refused. Both 1 and
    // 4000 are allowed.
    if (style.font.size && !(*style.font.size >= 1 && *style.font.size <= 4000)) refuse("フォントサイズは1〜4000ptです");
    xmlTestIfSet(style.font.family);
    xmlTestIfSet(style.font.eastAsianFamily);
    xmlTestIfSet(style.font.complexScriptFamily);
    xmlTestIfSet(style.language);
    if (!style.font.supplementalFamilies.empty() && !allowSupplementalFonts)
        refuse("script別補助フォントはThemeで指定します");
    for (const auto& [script, family] : style.font.supplementalFamilies) {
        // Counting up to 5 separates exactly four characters from more: "Hans" gives 4, and any
        // longer tag gives 5.
        if (userPerceivedCharacterCount(script, 5) != 4) refuse("scriptタグは4文字です");
        xmlTest(script);
        xmlTest(family);
    }
    if (style.color) validateColor(*style.color);
}

void validateColor(const Color& color) {
    if (const auto* rgb = std::get_if<Color::RGB>(&color.content)) {
        if (!isRGBText(rgb->hex)) refuse(kRGB);
    } else if (const auto* theme = std::get_if<Color::Theme>(&color.content)) {
        // References such as bg1 and tx1 pass although the theme has no entry of that name; the
        // master's colour map ties them to lt1 and dk1.
        if (!contains(schemeColorNames, theme->name)) refuse("未知のテーマ色");
    }
    // A ColorValue passes here; the serialisers refuse it.
}

void validateStroke(const std::optional<Stroke>& stroke) {
    if (!stroke) return;
    validateColor(stroke->color);
    requireFiniteNonNegativeMeasure(stroke->width);
}

// The position may be negative, which places an element partly off the slide. Width and height may
// be 0, as for a horizontal line, but not negative.
void validateRect(const Rect& rect) {
    requireFiniteMeasure(rect.x);
    requireFiniteMeasure(rect.y);
    requireFiniteNonNegativeMeasure(rect.width);
    requireFiniteNonNegativeMeasure(rect.height);
}

void validateInsets(const std::optional<Insets>& insets) {
    if (!insets) return;
    for (double side : {insets->top, insets->left, insets->bottom, insets->right}) requireFiniteNonNegativeMeasure(side);
}

}  // namespace quillary::slides
