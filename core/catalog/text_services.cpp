#include "core/catalog/text_services.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/utf8.h"

namespace quillary::catalog {

namespace {

const icu::Locale& japanese() {
    static const icu::Locale locale("ja", "JP");
    return locale;
}

// ICU counts in 32-bit signed integers, where a negative length would mean "up to a zero byte":
// texts beyond 2 GiB are cut at that length instead.
icu::StringPiece pieceOf(std::string_view text) {
    auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    return icu::StringPiece(text.data(), length);
}

icu::UnicodeString fromUTF8(std::string_view text) { return icu::UnicodeString::fromUTF8(pieceOf(text)); }

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Characters that have a full-width or half-width counterpart become their ordinary form
// (Ａ → A, ｶ → カ, the half-width voiced mark → the combining one). Nothing else changes, so
// ligatures, circled digits and the like keep their identity.
icu::UnicodeString foldingWidth(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result;
    for (std::int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapping;
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkd->getDecomposition(c, mapping)) {
            result.append(mapping);
        } else {
            result.append(c);
        }
    }
    return result;
}

icu::UnicodeString normalized(const icu::UnicodeString& text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString result = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : result;
}

// Diacritics are the combining marks of a non-zero combining class after canonical decomposition:
// accents, and the kana voiced marks. Vowel signs of other scripts (class 0) stay.
icu::UnicodeString removingDiacritics(const icu::UnicodeString& text) {
    icu::UnicodeString decomposed = normalized(text, icu::Normalizer2::getNFDInstance);
    icu::UnicodeString result;
    for (std::int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_getCombiningClass(c) == 0) result.append(c);
    }
    return normalized(result, icu::Normalizer2::getNFCInstance);
}

icu::UnicodeString foldedCaseAndWidth(std::string_view text) {
    icu::UnicodeString result = foldingWidth(fromUTF8(text));
    result.foldCase(U_FOLD_CASE_DEFAULT);
    // Recompose what the width folding split (ｶﾞ → ガ).
    return normalized(result, icu::Normalizer2::getNFCInstance);
}

// ---- Per-thread clones of the locale objects ----

// ICU's locale objects are not safe to share between threads: each thread clones the
// process-wide prototype once into its own slot.
template <class T>
T* threadClone(std::unique_ptr<T>& slot, const T* prototype) {
    if (!slot && prototype) slot.reset(prototype->clone());
    return slot.get();
}

const icu::Transliterator* katakanaToHiraganaPrototype() {
    static const std::unique_ptr<icu::Transliterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(
            icu::Transliterator::createInstance("Katakana-Hiragana", UTRANS_FORWARD, status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return prototype.get();
}

icu::Transliterator* threadKatakanaToHiragana() {
    thread_local std::unique_ptr<icu::Transliterator> transliterator;
    return threadClone(transliterator, katakanaToHiraganaPrototype());
}

const icu::BreakIterator* characterBreakPrototype() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(japanese(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return prototype.get();
}

icu::BreakIterator* threadCharacterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator;
    return threadClone(iterator, characterBreakPrototype());
}

// The collator of the ordering: "ja_JP" at secondary strength, so case, width and kana type
// (tertiary differences) are ignored while diacritics and voiced marks count.
std::unique_ptr<icu::Collator> makeCollator(DigitOrdering digits) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(japanese(), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, digits == DigitOrdering::byValue ? UCOL_ON : UCOL_OFF, status);
    if (U_FAILURE(status)) return nullptr;
    return collator;
}

const icu::Collator* collatorPrototype(DigitOrdering digits) {
    static const std::unique_ptr<icu::Collator> numeric = makeCollator(DigitOrdering::byValue);
    static const std::unique_ptr<icu::Collator> plain = makeCollator(DigitOrdering::byCharacter);
    return digits == DigitOrdering::byValue ? numeric.get() : plain.get();
}

// The file-browser ordering: the current locale at secondary strength with numeric runs.
const icu::Collator* standardCollatorPrototype() {
    static const std::unique_ptr<icu::Collator> prototype = []() -> std::unique_ptr<icu::Collator> {
        // The C locale reaches ICU as en_US_POSIX, whose byte order puts every capital before every
        // small letter; a person's ordering never does, so that locale takes the root order.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !collator) return nullptr;
        collator->setStrength(icu::Collator::SECONDARY);
        collator->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        if (U_FAILURE(status)) return nullptr;
        return collator;
    }();
    return prototype.get();
}

icu::Collator* threadStandardCollator() {
    thread_local std::unique_ptr<icu::Collator> collator;
    return threadClone(collator, standardCollatorPrototype());
}

icu::Collator* threadCollator(DigitOrdering digits) {
    thread_local std::unique_ptr<icu::Collator> numeric;
    thread_local std::unique_ptr<icu::Collator> plain;
    return threadClone(digits == DigitOrdering::byValue ? numeric : plain, collatorPrototype(digits));
}

bool isASCIIText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string loweredASCII(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// Whether the transliteration leaves `text` as it is: every scalar valid, and ASCII or outside the
// transliterator's filter. Runs of filtered ASCII alone are untouched by its normalisation, and
// its rules start only at katakana.
bool transliterationKeeps(std::string_view text, const icu::Transliterator& transliterator) {
    const icu::UnicodeFilter* filter = transliterator.getFilter();
    if (!filter) return false;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        utf8::Scalar scalar = utf8::decodeReplacing(text, i);
        if (!scalar.valid || filter->contains(static_cast<UChar32>(scalar.value))) return false;
        i += scalar.length;
    }
    return true;
}

}  // namespace

// ---- Trimming ----

bool isWhitespaceOrNewline(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        utf8::Scalar scalar = utf8::decodeReplacing(text, start);
        if (!scalar.valid || !u_isUWhiteSpace(static_cast<UChar32>(scalar.value))) break;
        start += scalar.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        utf8::Scalar scalar = utf8::decodeBeforeReplacing(text, end, start);
        if (!scalar.valid || !u_isUWhiteSpace(static_cast<UChar32>(scalar.value))) break;
        end -= scalar.length;
    }
    return std::string(text.substr(start, end - start));
}

// ---- Folding ----

std::string normalizeForMatching(std::string_view text) {
    icu::UnicodeString folded = foldingWidth(fromUTF8(text));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    folded = removingDiacritics(folded);
    if (folded.isEmpty()) return {};
    return shiftingHiraganaToKatakana(toUTF8(folded));
}

std::string foldingCaseAndWidth(std::string_view text) {
    // ASCII has no width forms and is already composed: only its case folds. Listings fold every title.
    if (isASCIIText(text)) return loweredASCII(text);
    return toUTF8(foldedCaseAndWidth(text));
}

std::string shiftingHiraganaToKatakana(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        utf8::Scalar scalar = utf8::decodeReplacing(text, i);
        if (scalar.value >= 0x3041 && scalar.value <= 0x3096) {
            utf8::append(result, scalar.value + 0x60);
        } else {
            result.append(text.substr(i, scalar.length));
        }
        i += scalar.length;
    }
    return result;
}

std::optional<std::string> transliteratingKatakanaToHiragana(std::string_view text) {
    icu::Transliterator* transliterator = threadKatakanaToHiragana();
    if (!transliterator) return std::nullopt;
    if (transliterationKeeps(text, *transliterator)) return std::string(text);
    icu::UnicodeString value = fromUTF8(text);
    transliterator->transliterate(value);
    return toUTF8(value);
}

std::string upperCasedJapanese(std::string_view text) {
    if (isASCIIText(text)) {
        std::string upper(text);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return upper;
    }
    icu::UnicodeString value = fromUTF8(text);
    value.toUpper(japanese());
    return toUTF8(value);
}

std::string foldingCaseAndDiacritics(std::string_view text) {
    // ASCII carries no diacritics and folds to its lower case: listings fold every title this way.
    if (isASCIIText(text)) return loweredASCII(text);
    icu::UnicodeString folded = fromUTF8(text);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return toUTF8(removingDiacritics(folded));
}

// ---- Graphemes ----

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) return boundaries;
    icu::BreakIterator* iterator = threadCharacterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (iterator && U_SUCCESS(status)) {
        iterator->setText(utext, status);
        if (U_SUCCESS(status)) {
            for (std::int32_t boundary = iterator->next(); boundary != icu::BreakIterator::DONE;
                 boundary = iterator->next()) {
                boundaries.push_back(static_cast<std::size_t>(boundary));
            }
        }
    }
    utext_close(utext);
    // Without a working break iterator the whole text counts as one character rather than none.
    if (boundaries.back() != text.size()) boundaries = {0, text.size()};
    return boundaries;
}

std::string_view firstGrapheme(std::string_view text) {
    if (text.empty()) return text;
    // Two ASCII characters always have a boundary between them, except CR LF; a first ASCII
    // character followed by another one (or nothing) stands alone.
    if (static_cast<unsigned char>(text[0]) < 0x80 &&
        (text.size() == 1 || (static_cast<unsigned char>(text[1]) < 0x80 && !(text[0] == '\r' && text[1] == '\n')))) {
        return text.substr(0, 1);
    }
    icu::BreakIterator* iterator = threadCharacterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    std::size_t end = text.size();
    if (iterator && U_SUCCESS(status)) {
        iterator->setText(utext, status);
        if (U_SUCCESS(status)) {
            std::int32_t boundary = iterator->following(0);
            if (boundary != icu::BreakIterator::DONE) end = static_cast<std::size_t>(boundary);
        }
    }
    utext_close(utext);
    return text.substr(0, end);
}

std::size_t graphemeCount(std::string_view text) { return graphemeBoundaries(text).size() - 1; }

// ---- Ordering ----

std::weak_ordering compareInJapanese(std::string_view a, std::string_view b, DigitOrdering digits) {
    icu::Collator* collator = threadCollator(digits);
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult result = collator->compareUTF8(pieceOf(a), pieceOf(b), status);
        if (U_SUCCESS(status)) {
            if (result == UCOL_LESS) return std::weak_ordering::less;
            if (result == UCOL_GREATER) return std::weak_ordering::greater;
            return std::weak_ordering::equivalent;
        }
    }
    return a.compare(b) <=> 0;  // no collator: code-point order, as japaneseSortKey falls back to
}

std::string japaneseSortKey(std::string_view text, DigitOrdering digits) {
    icu::Collator* collator = threadCollator(digits);
    if (!collator) return std::string(text);
    icu::UnicodeString value = fromUTF8(text);
    std::string key(static_cast<std::size_t>(value.length()) * 3 + 16, '\0');
    std::int32_t needed = collator->getSortKey(value, reinterpret_cast<std::uint8_t*>(key.data()),
                                               static_cast<std::int32_t>(key.size()));
    if (needed > static_cast<std::int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(needed));
        needed = collator->getSortKey(value, reinterpret_cast<std::uint8_t*>(key.data()), needed);
    }
    // Drop the terminating zero byte; keys hold no other zero byte, so prefix order is unchanged.
    key.resize(needed > 0 ? static_cast<std::size_t>(needed - 1) : 0);
    return key;
}

std::weak_ordering compareLocalizedStandard(std::string_view a, std::string_view b) {
    icu::Collator* collator = threadStandardCollator();
    if (collator) {
        UErrorCode status = U_ZERO_ERROR;
        UCollationResult result = collator->compareUTF8(pieceOf(a), pieceOf(b), status);
        if (U_SUCCESS(status)) {
            if (result == UCOL_LESS) return std::weak_ordering::less;
            if (result == UCOL_GREATER) return std::weak_ordering::greater;
            return std::weak_ordering::equivalent;
        }
    }
    return a.compare(b) <=> 0;
}

}  // namespace quillary::catalog
