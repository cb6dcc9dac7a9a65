#pragma once

// Our own previewer of office and iWork packages: the thumbnail that the writing application
// embedded in the package, and nothing else (no page is drawn). Covers of office books and the
// reader's placeholder pages use it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/async/task.h"
#include "base/bytes.h"

namespace quillary::document_import {

struct EmbeddedThumbnail {
    // The box a thumbnail is fitted into, in pixels.
    static constexpr std::int64_t boxWidth = 960;
    static constexpr std::int64_t boxHeight = 1'280;
};

// The embedded thumbnail of the package at `file`, fitted into 960 × 1,280 pixels (never
// enlarged) and encoded as PNG. OOXML packages (docx, xlsx, pptx and the like) name theirs in the
// package relationships (`_rels/.rels`, type …/metadata/thumbnail: docProps/thumbnail.jpeg or
// .png); iWork packages hold preview.jpg (or preview-web.jpg, preview-micro.jpg) or, older ones,
// QuickLook/Thumbnail.jpg. The image's header is checked against the image books' limits (sides
// 1 to 16,384, at most 64,000,000 pixels) before anything is decoded. Nothing for any other file,
// legacy binary Office files included, and for every failure. Never throws. Safe on any thread.
std::optional<Bytes> embeddedThumbnailData(const std::filesystem::path& file);

// embeddedThumbnailData on the shared pool; the caller resumes on its own executor. Nothing for a
// cancelled caller.
Task<std::optional<Bytes>> embeddedThumbnailPNG(std::filesystem::path file);

}  // namespace quillary::document_import
