#pragma once

// The book the reader's tests render: five cairo-drawn pages in colours of their own, of several
// sizes, one turned a quarter and one with a highlight annotation.

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/task_handle.h"
#include "platform/graphics/page_image.h"
#include "platform/pdf/tests/drawn_pdf.h"

namespace quillary::reader::testing {

using test_support::DrawnPDFColor;
using test_support::DrawnPDFPage;

constexpr ImageSurface::Pixel groundPixel{245, 245, 245, 255};
constexpr ImageSurface::Pixel whitePixel{255, 255, 255, 255};
constexpr ImageSurface::Pixel bluePixel{51, 102, 230, 255};
constexpr ImageSurface::Pixel greenPixel{51, 179, 77, 255};
constexpr ImageSurface::Pixel orangePixel{230, 128, 26, 255};
constexpr ImageSurface::Pixel purplePixel{153, 77, 179, 255};
constexpr ImageSurface::Pixel blackPixel{0, 0, 0, 255};

// 0: 300 × 400 blue; 1: 300 × 400 green; 2: 300 × 500 orange; 3: drawn 400 × 200 in purple with
// the black square at its top-left corner, turned 90° (shown 200 × 400, the square top right);
// 4: 300 × 400 white with a highlight over (40, 100, 200, 40).
inline std::vector<DrawnPDFPage> readerBookPages() {
    return {
        DrawnPDFPage(300, 400).filled({0.2, 0.4, 0.9}).saying("Page one"),
        DrawnPDFPage(300, 400).filled({0.2, 0.7, 0.3}).saying("Page two"),
        DrawnPDFPage(300, 500).filled({0.9, 0.5, 0.1}).saying("Page three"),
        DrawnPDFPage(400, 200).filled({0.6, 0.3, 0.7}).withCornerSquare().turned(90),
        DrawnPDFPage(300, 400).saying("Page five").highlighted(40, 100, 200, 40),
    };
}

inline void writeReaderBook(const std::filesystem::path& path) { test_support::writeDrawnPDF(path, readerBookPages()); }

// Runs a task on the test's loop until it ends and gives its result.
template <class T>
T runOnLoop(ManualExecutor& loop, Task<T> task) {
    auto handle = spawn(loop, std::move(task));
    loop.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// Each channel within `tolerance` of the expected one.
inline bool pixelNear(ImageSurface::Pixel pixel, ImageSurface::Pixel expected, int tolerance = 3) {
    auto near = [&](int a, int b) { return std::abs(a - b) <= tolerance; };
    return near(pixel.red, expected.red) && near(pixel.green, expected.green) && near(pixel.blue, expected.blue) &&
           near(pixel.alpha, expected.alpha);
}

}  // namespace quillary::reader::testing
