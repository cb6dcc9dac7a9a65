#pragma once

// A byte count as people read it in file sizes ("1.2 MB", "340 bytes"): decimal units, as the
// file manager shows them. One text for every place that shows a size.

#include <cstdint>
#include <string>

namespace quillary::ui {

// Counts below 0 read as 0.
std::string byteCountText(std::int64_t bytes);

}  // namespace quillary::ui
