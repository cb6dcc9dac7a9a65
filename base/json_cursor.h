#pragma once

// A forward reader over JSON text, for decoders that read the common case of a record straight
// into the record, without building a tree (loading a large catalog spends most of its time
// building trees only to take them apart again).
//
// A cursor never reports an error. Each call answers false when the text is not exactly what it
// reads on its own: broken JSON, but also whatever it leaves to the full parser (a number with a
// fraction or exponent, an escaped surrogate, a null, a nested value where a scalar was asked
// for). The decoder then gives up and decodes the same text with json::parse and the codecs,
// which give the exact result or error, so the rules stay in one place. A decoder over a cursor
// must give up as well on anything the codecs would treat in their own way: a repeated key, a
// missing required key, a value of another type.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillary::json {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // An object: calls `member(key)` for each key, with the cursor before the member's value,
    // which `member` must read whole (answering false to give up). Keys must be plain text
    // without escapes; the key view stays valid as long as the text.
    template <class Member>
    bool object(Member&& member) {
        if (!consume('{')) return false;
        skipSpace();
        if (at('}')) {
            ++position_;
            return true;
        }
        for (;;) {
            std::string_view key;
            if (!plainString(key) || !consume(':') || !member(key)) return false;
            skipSpace();
            if (at(',')) {
                ++position_;
                continue;
            }
            if (at('}')) {
                ++position_;
                return true;
            }
            return false;
        }
    }

    // An array: calls `element()` for each element, which must read it whole.
    template <class Element>
    bool array(Element&& element) {
        if (!consume('[')) return false;
        skipSpace();
        if (at(']')) {
            ++position_;
            return true;
        }
        for (;;) {
            if (!element()) return false;
            skipSpace();
            if (at(',')) {
                ++position_;
                continue;
            }
            if (at(']')) {
                ++position_;
                return true;
            }
            return false;
        }
    }

    // A text, its escapes resolved (escaped surrogates are left to the parser).
    bool string(std::string& out);
    // An integer written without fraction or exponent that fits 64 bits.
    bool integer(std::int64_t& out);
    // Any number as the parser reads it into a double (an integer "-0" is left to the parser,
    // which reads it as the integer 0).
    bool real(double& out);
    bool boolean(bool& out);
    // Any string, number, true or false (not null, not an array or object), read and dropped.
    bool skipScalar();
    // Nothing but white space left.
    bool atEnd();

private:
    void skipSpace() {
        while (position_ < text_.size()) {
            const char c = text_[position_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++position_;
        }
    }
    bool at(char c) const { return position_ < text_.size() && text_[position_] == c; }
    bool consume(char c) {
        skipSpace();
        if (!at(c)) return false;
        ++position_;
        return true;
    }
    // A string of plain printable ASCII (no escape), as a view into the text.
    bool plainString(std::string_view& out);
    bool number();

    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace quillary::json
