/*
 * Converts between UTF-8 and UTF-16 and edits text held as one string with attribute runs. The
 * runs are in order of start, never empty, and cover the text without gaps. append() extends them,
 * while the range setters cut them at both ends of the range with splitAt() and change the whole
 * runs between. Lookups by index rely on the same order for a binary search.
 */
#include "platform/text/attributed_text.h"

#include <algorithm>

#include "base/utf8.h"

namespace quillary {

std::u16string utf16FromUTF8(std::string_view utf8) {
    std::u16string result;
    result.reserve(utf8.size());
    for (std::size_t position = 0; position < utf8.size();) {
        auto scalar = utf8::decodeReplacing(utf8, position);
        position += scalar.length;
        char32_t value = scalar.value;
        if (value >= 0x10000) {
            // Splits the scalar into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
            // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
            value -= 0x10000;
            result.push_back(char16_t(0xD800 + (value >> 10)));
            result.push_back(char16_t(0xDC00 + (value & 0x3FF)));
        } else {
            result.push_back(char16_t(value));
        }
    }
    return result;
}

std::string utf8FromUTF16(std::u16string_view utf16) {
    std::string result;
    // Three bytes for each unit is enough: a surrogate pair needs four bytes for its two units.
    result.reserve(utf16.size() * 3);
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        // The bounds check comes before the look at the next unit, so a high surrogate at the very
        // end falls through to U+FFFD.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] < 0xE000) {
            utf8::append(result, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            utf8::append(result, 0xFFFD);
        } else {
            utf8::append(result, unit);
        }
    }
    return result;
}

void AttributedText::append(std::u16string_view text, const TextAttributes& attributes) {
    if (text.empty()) return;
    if (!runs_.empty() && runs_.back().attributes == attributes) {
        runs_.back().length += text.size();
    } else {
        // Must come before the text grows, while text_.size() is still the start of the new run.
        runs_.push_back(Run{text_.size(), text.size(), attributes});
    }
    text_.append(text);
}

void AttributedText::append(std::string_view utf8, const TextAttributes& attributes) {
    append(std::u16string_view(utf16FromUTF8(utf8)), attributes);
}

const TextAttributes& AttributedText::attributesAt(std::size_t index) const {
    static const TextAttributes none;
    if (index >= text_.size()) return none;
    // Finds the first run starting after `index`; the one before it holds the index. With runs at
    // 0, 5 and 9, index 5 finds 9 and steps back to 5. The first run starts at 0, so there is
    // always one to step back to.
    auto run = std::upper_bound(runs_.begin(), runs_.end(), index,
                                [](std::size_t value, const Run& candidate) { return value < candidate.start; });
    return std::prev(run)->attributes;
}

std::size_t AttributedText::splitAt(std::size_t index) {
    // One past the last run, which change() uses as the end of its loop when the range reaches the
    // end of the text.
    if (index >= text_.size()) return runs_.size();
    auto run = std::upper_bound(runs_.begin(), runs_.end(), index,
                                [](std::size_t value, const Run& candidate) { return value < candidate.start; });
    std::size_t position = std::size_t(std::prev(run) - runs_.begin());
    Run& found = runs_[position];
    if (found.start == index) return position;
    // A run of 10 from 0 split at 4 becomes 0 to 4 and a tail of 6 from 4. The tail is built
    // before `found` is shortened, and the insertion comes last because it can invalidate `found`.
    Run tail{index, found.start + found.length - index, found.attributes};
    found.length = index - found.start;
    runs_.insert(runs_.begin() + std::ptrdiff_t(position) + 1, std::move(tail));
    return position + 1;
}

template <class Change>
void AttributedText::change(std::size_t start, std::size_t length, Change&& apply) {
    start = std::min(start, text_.size());
    // Clamped by subtraction, so a huge length cannot overflow in start + length.
    length = std::min(length, text_.size() - start);
    if (length == 0) return;
    // The start is split first: the later split inserts only after `first`, whereas the reverse
    // order could shift `last`.
    std::size_t first = splitAt(start);
    std::size_t last = splitAt(start + length);
    for (std::size_t i = first; i < last; ++i) apply(runs_[i].attributes);
}

void AttributedText::setFont(std::size_t start, std::size_t length, const Font& font) {
    change(start, length, [&](TextAttributes& attributes) { attributes.font = font; });
}

void AttributedText::setParagraphStyle(std::size_t start, std::size_t length, const ParagraphStyle& style) {
    change(start, length, [&](TextAttributes& attributes) { attributes.paragraphStyle = style; });
}

AttributedText AttributedText::substring(std::size_t start, std::size_t length) const {
    AttributedText result;
    start = std::min(start, text_.size());
    length = std::min(length, text_.size() - start);
    std::size_t end = start + length;
    for (const Run& run : runs_) {
        std::size_t from = std::max(run.start, start);
        std::size_t to = std::min(run.start + run.length, end);
        // append() counts the starts anew from 0 in the result and joins neighbours with equal
        // attributes.
        if (from < to) result.append(std::u16string_view(text_).substr(from, to - from), run.attributes);
    }
    return result;
}

}  // namespace quillary
