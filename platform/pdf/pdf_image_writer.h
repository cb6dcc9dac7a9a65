#pragma once

// Writes a PDF of image pages, one image filling each page. Compressed image data a PDF reader
// decodes itself (JPEG, LZW and deflate streams) is embedded as it is, so photos and scans are
// neither decoded nor compressed again; other images go in as deflated pixels. Pages are written
// to the file as they are added, so memory holds one page at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/image/image.h"
#include "platform/pdf/pdf_document.h"

namespace quillary {

// Compressed 8-bit image data for a page, in a coding PDF readers decode themselves.
struct PDFImageData {
    enum class Coding {
        jpeg,     // a whole JPEG file (DCTDecode)
        lzw,      // one LZW stream of the rows, code widths growing one code early (LZWDecode)
        deflate,  // one zlib stream of the rows (FlateDecode)
    };
    Coding coding = Coding::jpeg;
    PixelSize pixels;
    int components = 3;  // 1 grey, 3 RGB
    // lzw and deflate: each row stored as differences from the sample to its left (the TIFF
    // horizontal predictor).
    bool rowDifferences = false;
    // jpeg with three components: they are R, G and B rather than YCbCr.
    bool jpegRGB = false;
    ByteView data;
};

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
    // A page of `page` points showing `image`, embedded unchanged; what the data holds is the
    // caller's to check. Fails with PDFError::writeFailed.
    void addEncodedPage(const PDFImageData& image, PageSize page);
    // Ends the document and closes the file. Fails with PDFError::writeFailed, or std::logic_error when no
    // page was added.
    void finish();

    std::int64_t pageCount() const { return pages_; }

private:
    struct Output;
    void startPage(PageSize page);
    void writePage(const PDFImageData& image, PageSize page);
    std::int64_t beginObject();
    void check();

    std::filesystem::path target_;
    std::unique_ptr<Output> output_;
    std::vector<std::uint64_t> offsets_;  // of objects 1, 2, …
    std::vector<std::int64_t> pageObjects_;
    std::int64_t pages_ = 0;
    bool finished_ = false;
};

}  // namespace quillary
