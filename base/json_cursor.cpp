/*
 * Reads single JSON scalars straight from a text, without building a value tree. The reads share
 * one position, which a successful read leaves just past its value, so calls must follow the order
 * of the text. A false result does not prove the text malformed: some valid forms, such as
 * surrogate pairs, are refused and left to the full parser. After a failed string read the
 * position may stand inside the string, while a failed number read leaves it at the number.
 */
#include "base/json_cursor.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/utf8.h"

namespace quillary::json {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Yields a view into the text itself, with no copy, so the view lives only as long as that text.
// This works only where the raw bytes equal the decoded ones, hence an escape or a non-ASCII byte
// ends the attempt.
bool Cursor::plainString(std::string_view& out) {
    if (!consume('"')) return false;
    const std::size_t start = position_;
    while (position_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[position_]);
        if (c == '"') {
            out = text_.substr(start, position_ - start);
            ++position_;
            return true;
        }
        if (c < 0x20 || c >= 0x80 || c == '\\') return false;
        ++position_;
    }
    return false;
}

bool Cursor::string(std::string& out) {
    if (!consume('"')) return false;
    out.clear();
    // Start of the stretch not yet copied. Plain bytes are only stepped over and then appended in
    // one piece at the next escape or the closing quote.
    std::size_t run = position_;
    while (position_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[position_]);
        if (c == '"') {
            out.append(text_.substr(run, position_ - run));
            ++position_;
            return true;
        }
        if (c < 0x20) return false;  // control characters must be escaped
        if (c >= 0x80) {
            const auto scalar = utf8::decodeStrict(text_, position_);
            if (!scalar) return false;
            position_ += scalar->length;
            continue;
        }
        if (c != '\\') {
            ++position_;
            continue;
        }
        out.append(text_.substr(run, position_ - run));
        if (++position_ >= text_.size()) return false;
        switch (text_[position_++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // The position is at most the text's size here, so the subtraction cannot wrap.
                if (text_.size() - position_ < 4) return false;
                char32_t scalar = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(text_[position_++]);
                    if (digit < 0) return false;
                    scalar = scalar * 16 + static_cast<char32_t>(digit);
                }
                if (scalar >= 0xD800 && scalar <= 0xDFFF) return false;  // pairs are left to the parser
                utf8::append(out, scalar);
                break;
            }
            default: return false;
        }
        // Copying resumes after the escape; otherwise its raw characters would be appended too.
        run = position_;
    }
    return false;
}

bool Cursor::integer(std::int64_t& out) {
    skipSpace();
    std::size_t at = position_;
    const bool negative = at < text_.size() && text_[at] == '-';
    if (negative) ++at;
    if (at >= text_.size() || text_[at] < '0' || text_[at] > '9') return false;
    // The magnitude is gathered as a negative number, which reaches the int64 minimum.
    std::int64_t value = 0;
    const std::size_t first = at;
    while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') {
        const int digit = text_[at] - '0';
        // Tests before multiplying, as signed overflow is undefined. With -922337203685477580
        // gathered, a digit 8 passes and gives exactly the minimum, while for 9 the bound
        // truncates to -922337203685477579 and the number is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return false;
        value = value * 10 - digit;
        ++at;
    }
    if (text_[first] == '0' && at - first > 1) return false;  // a leading zero is no JSON
    // A fraction or exponent means this is no plain integer; the position still stands before the
    // number, so real() can read it.
    if (at < text_.size() && (text_[at] == '.' || text_[at] == 'e' || text_[at] == 'E')) return false;
    if (!negative) {
        // 9223372036854775808 without a sign has no int64 form, and negating the minimum would
        // overflow.
        if (value == std::numeric_limits<std::int64_t>::min()) return false;
        value = -value;
    }
    out = value;
    position_ = at;
    return true;
}

bool Cursor::boolean(bool& out) {
    skipSpace();
    if (text_.substr(position_, 4) == "true") {
        out = true;
        position_ += 4;
        return true;
    }
    if (text_.substr(position_, 5) == "false") {
        out = false;
        position_ += 5;
        return true;
    }
    return false;
}

// Expects leading space to be skipped already. After a first 0 no more integer digits are taken,
// so "01" succeeds as "0" and leaves "1" unread.
bool Cursor::number() {
    std::size_t at = position_;
    auto digits = [&] {
        const std::size_t start = at;
        while (at < text_.size() && text_[at] >= '0' && text_[at] <= '9') ++at;
        return at > start;
    };
    if (at < text_.size() && text_[at] == '-') ++at;
    if (at < text_.size() && text_[at] == '0') {
        ++at;
    } else if (!digits()) {
        return false;
    }
    if (at < text_.size() && text_[at] == '.') {
        ++at;
        if (!digits()) return false;
    }
    if (at < text_.size() && (text_[at] == 'e' || text_[at] == 'E')) {
        ++at;
        if (at < text_.size() && (text_[at] == '+' || text_[at] == '-')) ++at;
        if (!digits()) return false;
    }
    // The parser refuses a number beyond a double's range; leave any doubtful one to it.
    double value = 0;
    const auto [end, error] = std::from_chars(text_.data() + position_, text_.data() + at, value);
    if (error != std::errc() || end != text_.data() + at || !std::isfinite(value)) return false;
    position_ = at;
    return true;
}

bool Cursor::real(double& out) {
    skipSpace();
    const std::size_t start = position_;
    if (!number()) return false;
    const std::string_view text = text_.substr(start, position_ - start);
    // "-0" would convert to negative zero, whereas an integer zero has no sign. "-0.0" contains a
    // point and is accepted.
    if (text.find_first_of(".eE") == std::string_view::npos && text.starts_with("-0")) {
        position_ = start;
        return false;
    }
    // Both this and the parser round the decimal text to the nearest double.
    std::from_chars(text.data(), text.data() + text.size(), out);
    return true;
}

// Null, arrays and objects give false, since the last attempt matches just the two boolean words.
bool Cursor::skipScalar() {
    skipSpace();
    if (position_ >= text_.size()) return false;
    const char c = text_[position_];
    if (c == '"') {
        std::string ignored;
        return string(ignored);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    bool ignored = false;
    return boolean(ignored);
}

bool Cursor::atEnd() {
    skipSpace();
    return position_ == text_.size();
}

}  // namespace quillary::json
