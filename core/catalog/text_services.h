#pragma once

// Text services the catalog shares: trimming, the folding used for matching and ordering, the
// kana shifts, user-perceived characters and locale-aware ordering in "ja_JP". Backed by ICU,
// which stays out of this header. Texts are UTF-8; invalid sequences read as U+FFFD.
//
// Locale objects (collators, transliterators, break iterators) are made once per process and
// cloned once per thread: no ICU object is shared between threads.

#include <compare>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillary::catalog {

// ---- Trimming ------------------------------------------------------------------------------

// Unicode White_Space, which takes in every line break (U+000A…U+000D, U+0085, U+2028, U+2029).
bool isWhitespaceOrNewline(char32_t scalar);
// The text without white space and line breaks at either end.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// ---- Folding --------------------------------------------------------------------------------

// Case, diacritics and width folded away in "ja_JP", then hiragana (U+3041…U+3096) shifted to
// katakana: the folding shared by rule text conditions and in-book search.
std::string normalizeForMatching(std::string_view text);

// Case and width folded in "ja_JP" (letters to lower case, full-width Latin and digits to ordinary
// width, half-width katakana to full width); diacritics and kana stay.
std::string foldingCaseAndWidth(std::string_view text);

// Every scalar U+3041…U+3096 moved up by 0x60 to the katakana of the same sound; others stay.
std::string shiftingHiraganaToKatakana(std::string_view text);

// Katakana turned into hiragana by the hiragana–katakana transliteration run in reverse;
// nullopt when the transliteration is not available.
std::optional<std::string> transliteratingKatakanaToHiragana(std::string_view text);

// Upper-cased by the rules of "ja_JP".
std::string upperCasedJapanese(std::string_view text);

// Case and diacritics folded away (width and kana stay): the folding of the file-browser style
// search that listings use.
std::string foldingCaseAndDiacritics(std::string_view text);

// ---- User-perceived characters (grapheme clusters) -------------------------------------------

// Byte offsets of the character boundaries, from 0 to text.size() inclusive.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
std::string_view firstGrapheme(std::string_view text);
std::size_t graphemeCount(std::string_view text);

// ---- Ordering in "ja_JP" -----------------------------------------------------------------------

// Comparison that ignores case and character width (and the difference between hiragana and
// katakana) but not diacritics. With byValue, runs of digits compare by their value ("2" < "10").
enum class DigitOrdering { byValue, byCharacter };

std::weak_ordering compareInJapanese(std::string_view a, std::string_view b,
                                     DigitOrdering digits = DigitOrdering::byValue);

// Bytes whose plain order (memcmp) is the order of compareInJapanese: compute once, compare often.
std::string japaneseSortKey(std::string_view text, DigitOrdering digits = DigitOrdering::byValue);

// ---- File-browser ordering in the current locale ----------------------------------------------

// Case ignored, runs of digits compared by value ("Tag 2" < "Tag 10"), diacritics counted.
std::weak_ordering compareLocalizedStandard(std::string_view a, std::string_view b);

}  // namespace quillary::catalog
