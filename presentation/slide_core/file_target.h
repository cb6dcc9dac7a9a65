#pragma once

// Replaces a file as a whole through files::AtomicFile ("base/files.h"): readers see the old file
// or the new one, never a mix; a failed or cancelled write leaves the target as it was and no
// temporary file behind.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/async/task.h"
#include "base/bytes.h"
#include "presentation/slide_core/shared_bytes.h"

namespace quillary::slides {

struct FileTarget {
    // A file URL such as "file:///home/me/deck.pptx" (percent-encoded, host empty or "localhost").
    std::string url;

    // The file URL of a local path; a relative path is taken from the current folder.
    static FileTarget forPath(std::string_view path);

    // Fails with SlideError::invalidModel("FileTargetにはfile URLが必要です") when `url` is not a
    // file URL naming a file, with std::system_error carrying errno from the file calls (a new
    // file gets mode 0600; a regular file replaced keeps its permission bits), or Cancelled
    // (checked between pieces of 64 KiB and before the rename).
    void write(ByteView data) const;

    // The same write on the runtime's shared concurrent executor. The target and the bytes (shared,
    // not copied) are kept by the task, so neither needs to outlive the call.
    Task<void> writeAsync(SharedBytes data) const;
};

namespace test_hooks {
// files::test_hooks::setAtomicWritePieceHook under the name the presentation tests know.
using FileTargetPieceHook = void (*)(std::size_t writtenSoFar);
void setFileTargetPieceHook(FileTargetPieceHook hook);
}  // namespace test_hooks

}  // namespace quillary::slides
