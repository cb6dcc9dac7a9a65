#pragma once

// Loading a presentation file for the engine within its size budget. The file is opened once,
// without blocking, and must be a regular file; at most the budget and one byte more are read,
// so a file that grows after it was opened, or that lies about its size, is never read without
// bound.

#include <cstdint>
#include <filesystem>

#include "presentation/slide_core/shared_bytes.h"

namespace quillary::layout {

// The bytes of the file. Fails with std::system_error (EINVAL for a FIFO, a device, a folder or
// anything else that is not a regular file; the errno of the failing call otherwise),
// LayoutError::limitExceeded("原本ファイルのサイズ") for a file longer than `maxBytes` (also for
// every file when `maxBytes` is negative), or Cancelled (checked between reads).
slides::SharedBytes readSourceFile(const std::filesystem::path& file, std::int64_t maxBytes);

}  // namespace quillary::layout
