#pragma once

// Writes a PDF of image pages with cairo's PDF surface, one image filling each page. JPEG data
// is embedded as it is (cairo's JPEG mime data), so photos and scans are neither decoded nor
// compressed again; other images go in as pixels. Pages are written to the file as they are
// added, so memory holds one page at a time.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/bytes.h"
#include "platform/image/image.h"
#include "platform/pdf/pdf_document.h"

struct _cairo_surface;

namespace quillary {

class PDFImageWriter {
public:
    // Makes `target` as a new file (it must not exist) when the first page is added.
    explicit PDFImageWriter(std::filesystem::path target);
    // A writer that was not finished leaves what it wrote; the caller removes it.
    ~PDFImageWriter();
    PDFImageWriter(const PDFImageWriter&) = delete;
    PDFImageWriter& operator=(const PDFImageWriter&) = delete;

    // A page of `page` points showing `jpeg`, a JPEG file of `pixels` with 1 or 3 colour
    // components, embedded unchanged. Fails with PDFError::writeFailed.
    void addJPEGPage(ByteView jpeg, PixelSize pixels, PageSize page);
    // A page of `page` points showing `image` (alpha laid on white). Fails with PDFError::writeFailed.
    void addImagePage(const Image& image, PageSize page);
    // Ends the document and closes the file. Fails with PDFError::writeFailed, or std::logic_error when no
    // page was added.
    void finish();

    std::int64_t pageCount() const { return pages_; }

private:
    struct Output;
    void startPage(PageSize page);
    void paint(_cairo_surface* image, PixelSize pixels, PageSize page);
    void check();

    std::filesystem::path target_;
    std::unique_ptr<Output> output_;
    _cairo_surface* surface_ = nullptr;
    std::int64_t pages_ = 0;
    bool finished_ = false;
};

}  // namespace quillary
