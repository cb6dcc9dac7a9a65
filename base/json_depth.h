#pragma once

// The nesting limit of every JSON parse (json::parse and json::tryParse of base/json.h).
//
// Arrays and objects nested deeper than maxDepth are refused: far above anything our records
// hold, and low enough that code walking a parsed value recursively (copies, decoders, writers)
// never runs out of stack on input from outside. parse throws NestingError for them (an Error of
// kind dataCorrupted), so that callers can tell damage by depth from other broken bytes where they
// must; tryParse answers nullopt.

#include <cstddef>

#include "base/json.h"

namespace quillary::json {

inline constexpr std::size_t maxDepth = 512;

class NestingError : public Error {
public:
    NestingError();
};

}  // namespace quillary::json
