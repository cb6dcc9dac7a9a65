#pragma once

// What the reader's benchmarks share: generated PDF books and the pdftocairo peer.

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillary::reader::bench {

// Writes a PDF of `pageCount` pages of width × height points; `drawPage` draws page i (0-based)
// on the context before the page is shown.
void writeGeneratedPDF(const std::filesystem::path& path, double width, double height, std::int64_t pageCount,
                       const std::function<void(cairo_t*, std::int64_t page)>& drawPage);

// `pdftocairo -png -singlefile` of one page (0-based) scaled to width × height pixels into
// `output` (.png added), one process; the reason when it could not run or failed.
std::optional<std::string> drawWithPdftocairo(const std::filesystem::path& book, std::int64_t page, int width,
                                              int height, const std::filesystem::path& output);

}  // namespace quillary::reader::bench
