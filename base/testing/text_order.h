#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillary::testing {

// Whether `pieces` appear in `text` in this order; a failure names the first piece missing and
// where the search for it started.
inline ::testing::AssertionResult appearInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        const std::size_t found = text.find(piece, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << piece << "\" missing after byte " << at << " of:\n" << text;
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace quillary::testing
