/*
 * Turns JSON text into a Json tree and back, and reads typed values out of a tree. Parsing feeds
 * the library's events to a TreeBuilder, which bounds the nesting; writing walks the tree
 * recursively into one string, with members in their own order or sorted by key. The access
 * functions and codecs check a value's kind before they read it and report a mismatch as an Error,
 * whose path grows from the inside out as components are put in front. Working lists belong to a
 * single parse or write call, so calls share no state.
 */
#include "base/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "base/base64.h"
#include "base/hex.h"
#include "base/json_depth.h"
#include "base/json_fields.h"
#include "base/utf8.h"

namespace quillary::json {

// ---- Error ------------------------------------------------------------------------------------

Error::Error(ErrorKind kind, std::string message, std::string path)
    : std::runtime_error(message), kind_(kind), message_(std::move(message)), path_(std::move(path)) {
    // A path may already be given at construction, so the full text is composed here too.
    refresh();
}

// The key goes in front of what is there, so the innermost level has to add its part first. A dot
// joins two names but does not precede an index: "[2].name" under the key "books" becomes
// "books[2].name".
void Error::prependKey(std::string_view key) {
    // Keys come from the input: a huge one is named by its start, so that errors stay small.
    constexpr std::size_t keptBytes = 64;
    std::string name(key.substr(0, keptBytes));
    // key[name.size()] is the first byte left out. While it is a UTF-8 continuation byte the cut
    // lies inside a character: one that takes bytes 62 to 64 brings name down to 62 bytes.
    if (key.size() > keptBytes) {
        while (!name.empty() && (static_cast<unsigned char>(key[name.size()]) & 0xC0) == 0x80) name.pop_back();
        name += "…";
    }
    if (path_.empty() || path_.front() == '[')
        path_ = name + path_;
    else
        path_ = name + "." + path_;
    refresh();
}

// A name after the index needs a dot and another index does not: 2 before "name" gives "[2].name",
// 0 before "[1]" gives "[0][1]".
void Error::prependIndex(std::size_t index) {
    std::string component = "[" + std::to_string(index) + "]";
    if (path_.empty() || path_.front() == '[')
        path_ = component + path_;
    else
        path_ = component + "." + path_;
    refresh();
}

// message_ and path_ are kept apart so that the text can be composed anew after each prepend.
void Error::refresh() { what_ = path_.empty() ? message_ : path_ + ": " + message_; }

// ---- Parsing ---------------------------------------------------------------------------------

namespace {

// Builds the tree from parser events without ever copying a finished value. The library's own
// builder adds object members one at a time to the ordered map's vector, whose pairs (with a
// const key) are copied rather than moved when it grows: a deep copy of every earlier member,
// recursing as deep as the input nests (a stack overflow on deeply nested outside input) and
// copying large texts again and again. Here the members of each open object and array wait in
// scratch lists, one per depth and reused, and go into their container in one step when it ends.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Scalar events make a Json and hand it to add(), which finds its place from the frame open at
    // that moment. The answer true tells the parser to go on; problems are thrown instead.
    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
    // The number's source text is dropped, so only the double survives and formatNumber chooses
    // the digits anew when it is written.
    bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
    bool string(string_t& value) { return add(Json(std::move(value))); }
    bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t& key) {
        // A key comes only inside an open object, so depth_ is at least 1. The key waits here
        // until its value is complete; containers within that value use deeper frames and leave it
        // alone.
        frames_[depth_ - 1].key = std::move(key);
        return true;
    }
    bool end_object() {
        // Lowering depth_ first makes the parent the current frame, so the add() at the end puts
        // the finished object there. The reference stays valid because frames_ grows only in
        // open().
        Frame& frame = frames_[--depth_];
        Json object = Json::object();
        auto& map = object.get_ref<Json::object_t&>();
        // Counts repeated keys too, so it may be more than needed but not less.
        map.reserve(frame.members.size());
        // A repeated key keeps its first place and takes the last value, as the library's builder does.
        if (frame.members.size() <= 16) {
            // For up to 16 members, scanning those already placed takes at most 120 comparisons
            // and needs no index. {"a":1,"b":2,"a":3} ends with a = 3 before b = 2.
            for (auto& [key, value] : frame.members) {
                // Named again: clang before 16 cannot capture a structured binding.
                const auto& name = key;
                auto it =
                    std::find_if(map.begin(), map.end(), [&](const auto& member) { return member.first == name; });
                if (it != map.end())
                    it->second = std::move(value);
                else
                    map.emplace_back(std::move(key), std::move(value));
            }
        } else {
            // Larger objects look their keys up by hash, or the work would grow with the square of
            // the member count. The views refer to the keys stored in map, because the frame's own
            // keys are moved away.
            std::unordered_map<std::string_view, std::size_t> positions;
            positions.reserve(frame.members.size());
            for (auto& [key, value] : frame.members) {
                auto found = positions.find(key);
                if (found != positions.end()) {
                    (map.begin() + static_cast<std::ptrdiff_t>(found->second))->second = std::move(value);
                } else {
                    map.emplace_back(std::move(key), std::move(value));
                    positions.emplace(map.back().first, map.size() - 1);  // stable: the map never grows past its reserve
                }
            }
        }
        // Keeps the capacity for the next object at this depth.
        frame.members.clear();
        return add(std::move(object));
    }

    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Frame& frame = frames_[--depth_];
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        elements.reserve(frame.elements.size());
        // Moving hands over each nested subtree as it is; copying would duplicate it again at
        // every enclosing level.
        std::move(frame.elements.begin(), frame.elements.end(), std::back_inserter(elements));
        frame.elements.clear();
        return add(std::move(array));
    }

    // A template, so that the exception is thrown with its own type; a parameter of the base type
    // would slice it. The throw leaves sax_parse and reaches the catch in parse() or tryParse().
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    // Leaves root_ moved from, so it is for one call, after sax_parse has returned.
    Json take() { return std::move(root_); }

private:
    // One open container. isObject tells which of the two lists is in use, and key is the name
    // whose value is still being read.
    struct Frame {
        bool isObject = false;
        std::string key;
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> elements;
    };

    bool open(bool isObject) {
        // depth_ counts the containers already open, so maxDepth levels are accepted and the next
        // one is refused. writeValue recurses once per level, so this also bounds its stack use on
        // parsed trees.
        if (depth_ == maxDepth) throw NestingError();
        // A frame is made when its depth is first reached. In [[1],[2]] the second inner array
        // uses frame 1 again, with the capacity its list already has.
        if (depth_ == frames_.size()) frames_.emplace_back();
        frames_[depth_++].isObject = isObject;
        return true;
    }

    // With no container open the value is the document itself. Otherwise it joins the innermost
    // frame, under the waiting key if that frame is an object.
    bool add(Json&& value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return true;
        }
        Frame& frame = frames_[depth_ - 1];
        if (frame.isObject) {
            if (frame.members.capacity() == 0) frame.members.reserve(8);
            frame.members.emplace_back(std::move(frame.key), std::move(value));
        } else {
            if (frame.elements.capacity() == 0) frame.elements.reserve(8);
            frame.elements.push_back(std::move(value));
        }
        return true;
    }

    // frames_[depth_ - 1] is the innermost open container; frames from depth_ on are idle, empty
    // and kept for reuse.
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    Json root_;
};

// The library's message quotes the whole token it stopped in ("last read: '…'"), which for an
// unterminated string is the rest of the input: only a short prefix of it is kept.
std::string shortenedParserMessage(std::string message) {
    constexpr std::string_view opening = "last read: '";
    // A token of 100 bytes is cut to its first 48, followed by "…" and the message from the
    // closing quote on.
    constexpr std::size_t keptBytes = 48;
    const std::size_t start = message.find(opening);
    // Without the marker there is no token to find, so the message as a whole is held to 192
    // bytes.
    if (start == std::string::npos) return message.size() <= 4 * keptBytes ? message : message.substr(0, 4 * keptBytes);
    const std::size_t quoted = start + opening.size();
    // Searched from the end, as the token may hold quotes of its own. If no quote follows the
    // opening one, the token is taken to run to the end of the message and tail supplies the
    // quote.
    const std::size_t closing = message.rfind('\'');
    const std::size_t length = closing == std::string::npos || closing < quoted ? message.size() - quoted : closing - quoted;
    if (length <= keptBytes) return message;
    std::size_t cut = quoted + keptBytes;
    // Never in the middle of a UTF-8 sequence.
    while (cut > quoted && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    std::string tail = closing == std::string::npos || closing < quoted ? std::string("'") : message.substr(closing);
    return message.substr(0, cut) + "…" + tail;
}

}  // namespace

NestingError::NestingError()
    : Error(ErrorKind::dataCorrupted, "The given data was not valid JSON. Arrays and objects nest deeper than " +
                                          std::to_string(maxDepth) + " levels.") {}

Json parse(std::string_view bytes) {
    try {
        TreeBuilder builder;
        // NestingError is not one of the library's exceptions, so it passes the catch below and
        // keeps its own message.
        Json::sax_parse(bytes.begin(), bytes.end(), &builder);
        return builder.take();
    } catch (const nlohmann::json::exception& error) {
        throw Error(ErrorKind::dataCorrupted,
                    "The given data was not valid JSON. " + shortenedParserMessage(error.what()));
    }
}

// Both ways of refusing the input become nullopt. Other exceptions, such as failed allocations,
// still reach the caller.
std::optional<Json> tryParse(std::string_view bytes) {
    try {
        TreeBuilder builder;
        Json::sax_parse(bytes.begin(), bytes.end(), &builder);
        return builder.take();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const NestingError&) {
        return std::nullopt;
    }
}

// ---- Numbers ---------------------------------------------------------------------------------

std::optional<std::string> formatNumber(double value) {
    // JSON has no form for infinity or NaN; writeValue turns this nullopt into an Error.
    if (!std::isfinite(value)) return std::nullopt;
    // Zero has no leading digit for the steps below to place. Negative zero is written with a
    // fraction so that it reads back as a floating-point number and keeps its sign.
    if (value == 0) return std::string(std::signbit(value) ? "-0.0" : "0");

    // The shortest round-trip digits, as "d.ddde±x".
    char buffer[64];
    // The sign is left out here and put in front of the finished digits later. Without a
    // precision, to_chars gives the fewest digits that read back as the same double.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus after the "e" is stepped over.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+'), scientific.data() + scientific.size(), exponent);

    // value = 0.d1d2…dk × 10^n
    int k = static_cast<int>(digits.size());
    // n tells how many digits stand before the decimal point. 1234.5 is "1.2345e+03", so the
    // digits are 12345, k is 5 and n is 4.
    int n = exponent + 1;
    std::string text = value < 0 ? "-" : "";
    if (k <= n && n <= 21) {
        // Whole numbers: 1500 has the digits 15 and n = 4, so two zeros follow.
        text += digits;
        text.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        // The point falls among the digits: 12345 with n = 4 gives "1234.5".
        text += digits.substr(0, static_cast<std::size_t>(n));
        text += '.';
        text += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // Small fractions: 0.00015 has the digits 15 and n = -3, so three zeros follow the point.
        text += "0.";
        text.append(static_cast<std::size_t>(-n), '0');
        text += digits;
    } else {
        // The rest takes an exponent, which is n - 1 because one digit stands before the point.
        // 1e21 has n = 22 and gives "1e+21"; 0.00000015 has n = -6 and gives "1.5e-7".
        text += digits[0];
        if (k > 1) {
            text += '.';
            text += digits.substr(1);
        }
        text += 'e';
        text += n - 1 >= 0 ? '+' : '-';
        text += std::to_string(std::abs(n - 1));
    }
    return text;
}

std::optional<double> parseNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (*begin == '+') return std::nullopt;
    double value = 0;
    auto result = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so "12x" ends short of end and is
    // refused. A number outside the range of a double sets ec.
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

// Escapes only what JSON requires: quotes, backslashes and control characters. Text beyond ASCII
// is checked and copied as it is, so the output is UTF-8.
void writeString(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs of characters that need no escape go over in one piece.
        std::size_t run = i;
        while (run < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size()) break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // A malformed sequence stops the writing, since copying it would make the whole
            // document invalid UTF-8.
            std::optional<utf8::Scalar> scalar = utf8::decodeStrict(text, i);
            if (!scalar) throw Error(ErrorKind::dataCorrupted, "A text is not valid UTF-8 and cannot be written.");
            out.append(text.substr(i, scalar->length));
            i += scalar->length;
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    hex::appendByte(out, c, hex::LetterCase::lower);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

using MemberList = std::vector<std::pair<const std::string*, const Json*>>;

// Appends value to out and calls itself for elements and members. scratch is used only when
// sortKeys is set and holds pointers into the tree, which must not change meanwhile. After a
// throw, out holds a partial text, which the callers below drop with their local string.
void writeValue(std::string& out, const Json& value, bool sortKeys, MemberList& scratch) {
    switch (value.type()) {
        case Json::value_t::null: out.append("null"); return;
        case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
        case Json::value_t::number_integer: out.append(std::to_string(value.get<std::int64_t>())); return;
        case Json::value_t::number_unsigned: out.append(std::to_string(value.get<std::uint64_t>())); return;
        // A whole double is written without a fraction: 5.0 gives "5", which parses as an integer
        // and which Codec<double>::decode accepts as well.
        case Json::value_t::number_float: {
            auto text = formatNumber(value.get<double>());
            if (!text) throw Error(ErrorKind::dataCorrupted, "A number that is not finite cannot be written as JSON.");
            out.append(*text);
            return;
        }
        case Json::value_t::string: writeString(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::binary:
            throw Error(ErrorKind::dataCorrupted, "Binary values cannot be written as JSON.");
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& element : value) {
                if (!first) out.push_back(',');
                first = false;
                writeValue(out, element, sortKeys, scratch);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            if (sortKeys) {
                // The members of every open object share one list, each object using the part
                // above where its parent's ends; indices stay valid as the list grows.
                std::size_t base = scratch.size();
                // For {"b":{"y":1,"x":2},"a":3} the outer object uses places 0 and 1 and the inner
                // one starts at base 2. The result is {"a":3,"b":{"x":2,"y":1}}.
                for (auto it = value.begin(); it != value.end(); ++it) scratch.emplace_back(&it.key(), &it.value());
                // Keys compare byte by byte as unsigned values, so "Z" comes before "a" and no
                // locale plays a part.
                std::sort(scratch.begin() + static_cast<std::ptrdiff_t>(base), scratch.end(),
                          [](const auto& a, const auto& b) { return *a.first < *b.first; });
                for (std::size_t k = base; k < base + value.size(); ++k) {
                    if (k != base) out.push_back(',');
                    // Copies the two pointers instead of referring to the list, because writing a
                    // nested object may grow scratch and move its items.
                    auto [key, element] = scratch[k];
                    writeString(out, *key);
                    out.push_back(':');
                    writeValue(out, *element, sortKeys, scratch);
                }
                // Without this the list would keep the pointers of finished objects and grow with
                // the whole document.
                scratch.resize(base);
            } else {
                bool first = true;
                for (auto it = value.begin(); it != value.end(); ++it) {
                    if (!first) out.push_back(',');
                    first = false;
                    writeString(out, it.key());
                    out.push_back(':');
                    writeValue(out, it.value(), sortKeys, scratch);
                }
            }
            out.push_back('}');
            return;
        }
        case Json::value_t::discarded: throw Error(ErrorKind::dataCorrupted, "A discarded value cannot be written.");
    }
}

}  // namespace

std::string writeCompact(const Json& value) {
    std::string out;
    MemberList scratch;
    // Members keep the order the tree holds them in, and scratch stays empty.
    writeValue(out, value, false, scratch);
    return out;
}

std::string writeCanonical(const Json& value) {
    std::string out;
    MemberList scratch;
    // Sorting applies at every depth, so trees that differ just in the order of their members give
    // the same bytes.
    writeValue(out, value, true, scratch);
    return out;
}

// ---- Access ----------------------------------------------------------------------------------

std::string typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a Boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a number";
        case Json::value_t::string: return "a text";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

// Null becomes valueNotFound and other kinds typeMismatch, so a caller can tell an empty value
// from a wrong one. Both branches throw; the decode functions count on that, as their default
// cases return nothing.
void throwTypeMismatch(std::string_view expected, const Json& found) {
    if (found.is_null())
        throw Error(ErrorKind::valueNotFound, "Expected " + std::string(expected) + " but found null instead.");
    throw Error(ErrorKind::typeMismatch,
                "Expected " + std::string(expected) + " but found " + typeName(found) + " instead.");
}

// Answers the reference it was given, so the check can stand inside an expression.
const Json& requireObject(const Json& value) {
    if (!value.is_object()) throwTypeMismatch("an object", value);
    return value;
}

const Json& requireArray(const Json& value) {
    if (!value.is_array()) throwTypeMismatch("an array", value);
    return value;
}

// nullptr means that the key is absent; a key with a null value gives a pointer to that null. The
// pointer leads into object and holds only while object is unchanged.
const Json* member(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Presence presence(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return Presence::missing;
    return value->is_null() ? Presence::null : Presence::present;
}

// ---- Missing and null values ------------------------------------------------------------------

namespace support {

void throwMissingKey(std::string_view key) {
    throw Error(ErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
}

void throwNullValue() { throw Error(ErrorKind::valueNotFound, "Expected a value but found null instead."); }

}  // namespace support

// ---- Enumerations with payloads --------------------------------------------------------------

Json encodeCase(std::string_view caseName) { return encodeCase(caseName, Json::object()); }

// A case is an object with the case name as its one key: "open" with an empty payload is
// {"open":{}}.
Json encodeCase(std::string_view caseName, Json payloadObject) {
    Json object = Json::object();
    object[std::string(caseName)] = std::move(payloadObject);
    return object;
}

// A payload without a label goes under "_0": "done" with 5 becomes {"done":{"_0":5}}, which
// unlabelledPayload reads back.
Json encodeCaseValue(std::string_view caseName, Json unlabelled) {
    Json payload = Json::object();
    payload["_0"] = std::move(unlabelled);
    return encodeCase(caseName, std::move(payload));
}

// Exactly one of caseNames must be a key of value; none or two of them throw. Keys outside
// caseNames are not looked at: with the names "a" and "b", {"a":{},"z":1} reads as "a".
CaseView decodeCase(const Json& value, std::span<const std::string_view> caseNames) {
    requireObject(value);
    std::size_t found = caseNames.size();
    const Json* payload = nullptr;
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        auto it = value.find(caseNames[i]);
        if (it == value.end()) continue;
        if (payload) throw Error(ErrorKind::typeMismatch, "Invalid number of keys found, expected one.");
        found = i;
        payload = &*it;
    }
    if (!payload) throw Error(ErrorKind::typeMismatch, "Invalid number of keys found, expected one.");
    // Even a case without values carries an object, as encodeCase writes it, so null or a bare
    // number is refused here.
    atKey(caseNames[found], [&] {
        if (!payload->is_object())
            throw Error(ErrorKind::typeMismatch, "Expected an object but found " + typeName(*payload) + " instead.");
    });
    return CaseView{found, caseNames[found], *payload};
}

const Json& unlabelledPayload(const CaseView& view) {
    // The return type is spelled out because a deduced one would drop the reference and answer a
    // copy.
    return atKey(view.name, [&]() -> const Json& {
        const Json* value = member(view.payload, "_0");
        if (!value) support::throwMissingKey("_0");
        return *value;
    });
}

// ---- Built-in codecs -------------------------------------------------------------------------

bool Codec<bool>::decode(const Json& value) {
    // Numbers do not count as Booleans, not even 0 and 1.
    if (!value.is_boolean()) throwTypeMismatch("a Boolean", value);
    return value.get<bool>();
}

namespace {

// A double is accepted as an integer only when it is integral and inside [lower, upper).
bool integralDouble(double d, double lower, double upper) {
    // trunc drops the fraction, so 3.0 passes and 3.5 does not. The range check must come before
    // the caller's cast, which is undefined for a double outside the integer type.
    return std::isfinite(d) && std::trunc(d) == d && d >= lower && d < upper;
}

}  // namespace

std::int64_t decodeInt64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            std::uint64_t n = value.get<std::uint64_t>();
            // Compared as unsigned: casting first would turn a number above the limit into a
            // negative one.
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw Error(ErrorKind::typeMismatch, "Number " + std::to_string(n) + " does not fit.");
            return static_cast<std::int64_t>(n);
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            // The bounds are -2^63 and 2^63. The largest int64, 2^63 - 1, has no exact double and
            // would round up to 2^63, so the upper bound is that power itself, excluded.
            if (!integralDouble(d, -9223372036854775808.0, 9223372036854775808.0))
                throw Error(ErrorKind::typeMismatch, "Number " + value.dump() + " is not an integer.");
            return static_cast<std::int64_t>(d);
        }
        default: throwTypeMismatch("an integer", value);
    }
}

std::uint64_t decodeUInt64(const Json& value) {
    switch (value.type()) {
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned, but a tree built from signed C++
        // values may hold them in this form.
        case Json::value_t::number_integer: {
            std::int64_t n = value.get<std::int64_t>();
            if (n < 0) throw Error(ErrorKind::typeMismatch, "Number " + std::to_string(n) + " does not fit.");
            return static_cast<std::uint64_t>(n);
        }
        case Json::value_t::number_float: {
            double d = value.get<double>();
            // The upper bound is 2^64, excluded for the same reason as 2^63 in decodeInt64.
            if (!integralDouble(d, 0.0, 18446744073709551616.0))
                throw Error(ErrorKind::typeMismatch, "Number " + value.dump() + " is not an integer.");
            return static_cast<std::uint64_t>(d);
        }
        default: throwTypeMismatch("an integer", value);
    }
}

double Codec<double>::decode(const Json& value) {
    // Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
    if (!value.is_number()) throwTypeMismatch("a number", value);
    return value.get<double>();
}

std::string Codec<std::string>::decode(const Json& value) {
    if (!value.is_string()) throwTypeMismatch("a text", value);
    return value.get<std::string>();
}

UUID Codec<UUID>::decode(const Json& value) {
    if (!value.is_string()) throwTypeMismatch("a UUID text", value);
    auto id = UUID::parse(value.get_ref<const std::string&>());
    // The right kind with unreadable content is dataCorrupted, unlike a value of the wrong kind.
    if (!id) throw Error(ErrorKind::dataCorrupted, "Attempted to decode UUID from invalid UUID string.");
    return *id;
}

Bytes Codec<Bytes>::decode(const Json& value) {
    if (!value.is_string()) throwTypeMismatch("Base64 text", value);
    // Bytes travel as Base64 text, the form encode below writes; an empty text is not a missing
    // value.
    auto bytes = base64Decode(value.get_ref<const std::string&>());
    if (!bytes) throw Error(ErrorKind::dataCorrupted, "Encountered Data is not valid Base64.");
    return std::move(*bytes);
}

Json Codec<Bytes>::encode(const Bytes& value) { return Json(base64Encode(value)); }

}  // namespace quillary::json
