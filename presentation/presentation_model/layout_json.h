#pragma once

// The one JSON form of every layout record and enumeration. A record is an object keyed by its
// field names (written in declaration order; absent optional fields are left out, never null), a
// coded enumeration is its coded value, an enumeration with payloads is an object with exactly
// one case key, and byte buffers are Base64 text.
//
// Reading throws json::Error ("base/json.h") for the first problem met, with its kind and the
// path of keys and array positions from the root: keyNotFound (a required key, "_0" included, is
// missing), valueNotFound (it holds null), typeMismatch (wrong JSON type, or not exactly one case
// key: "Invalid number of keys found, expected one."), dataCorrupted (an unknown coded value, an
// integer field holding a fraction or an out-of-range number, bad Base64, text that is not
// JSON). Unknown keys are ignored. Nothing partial is ever returned.
//
// The types T these templates are provided for: every record and enumeration of the layout
// model, from LayoutSize to LayoutDocument (a link error names any other type).

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "presentation/presentation_model/layout_document.h"

namespace quillary::layout {

// Writing fails only for a number JSON cannot hold (NaN or an infinity).
class LayoutJSONWriteError : public std::runtime_error {
public:
    explicit LayoutJSONWriteError(std::string path);

    // Where the number sits, such as "slides[0].nodes[2].stroke.width"; empty at the root.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

template <class T>
Json toJSON(const T& value);  // throws LayoutJSONWriteError
template <class T>
T fromJSON(const Json& value);  // throws json::Error

// Compact text with the keys in declaration order; whole doubles are written as integers ("12").
template <class T>
std::string toJSONText(const T& value);  // throws LayoutJSONWriteError; json::Error for text that is not UTF-8
template <class T>
T fromJSONText(std::string_view text);  // throws json::Error

}  // namespace quillary::layout
