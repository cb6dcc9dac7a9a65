#pragma once

#include <algorithm>
#include <vector>

namespace quillary::test_support {

// The middle of a benchmark's timings (the upper one of an even count); 0 when there are none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace quillary::test_support
