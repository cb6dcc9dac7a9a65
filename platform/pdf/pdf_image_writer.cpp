/*
 * Builds a PDF from front to back, noting the byte offset of each object as it begins so that
 * finish() can write the cross-reference table. The add methods check their input, startPage()
 * creates the file at the first page, and writePage() appends an image, a drawing stream and a
 * page object. All output goes through one buffer whose first write error sticks: later data is
 * dropped, and check() turns the error into an exception. A reader can find the pages only once
 * finish() has written the page tree and trailer, so it must follow the last page.
 */
#include "platform/pdf/pdf_image_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace quillary {

namespace {

// Pixels are deflated for speed: scans and flat artwork compress well at any level.
constexpr int pixelDeflateLevel = 1;

// A PDF number: fixed notation (PDF has no exponents), trailing zeros dropped.
std::string pdfNumber(double value) {
    char text[64];
    // Four decimals are asked for, so the text has a point that stops the zero stripping below:
    // 612 gives "612.0000", then "612.", then "612", while 1200 keeps its own zeros. A value too
    // long for the buffer becomes "0".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    if (error != std::errc()) return "0";
    std::string result(text, end);
    while (result.back() == '0') result.pop_back();
    if (result.back() == '.') result.pop_back();
    // A tiny negative such as -0.00001 rounds to "-0.0000" and is stripped to "-0".
    return result == "-0" ? "0" : result;
}

// The colour components of a JPEG file from its frame header; 0 when there is none.
int jpegComponents(ByteView jpeg) {
    // Scanning begins after the two-byte start marker FF D8.
    std::size_t at = 2;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return 0;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) return 0;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        // The length is big-endian and counts its own two bytes but not the marker's. A segment at
        // offset 2 with length 16 therefore puts the next marker at 2 + 2 + 16 = 20.
        const std::size_t length = (std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3];
        // C4, C8 and CC lie inside the range of frame markers but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Before the component count come the marker (2 bytes), length (2), sample precision (1),
        // height (2) and width (2), hence offset 9. A header cut short gives 0.
        if (frame) return at + 9 < jpeg.size() && length >= 8 ? jpeg[at + 9] : 0;
        // Scan data or the end of the image before a frame header means there is no count to find.
        // A length below 2 cannot even cover its own field.
        if (marker == 0xDA || marker == 0xD9 || length < 2) return 0;
        at += 2 + length;
    }
    return 0;
}

// The image as 8-bit rows of grey when every pixel is grey, else of RGB.
Bytes rowsOf(const Pixels& pixels, int& components) {
    const std::size_t count = static_cast<std::size_t>(pixels.size.pixelCount());
    const std::uint8_t* rgb = pixels.data.data();
    bool grey = true;
    for (std::size_t at = 0; at < count && grey; ++at) {
        // The scan ends at the first coloured pixel: 200, 200, 201 is enough to keep the whole
        // image in RGB.
        grey = rgb[at * 3] == rgb[at * 3 + 1] && rgb[at * 3] == rgb[at * 3 + 2];
    }
    if (!grey) {
        components = 3;
        return pixels.data;
    }
    components = 1;
    Bytes result(count);
    for (std::size_t at = 0; at < count; ++at) result[at] = rgb[at * 3];
    return result;
}

Bytes deflated(const Bytes& rows) {
    // compressBound gives the worst case, so the buffer is large enough for any input; compress2
    // then replaces length with the size really used, and the result is cut to it.
    uLongf length = compressBound(static_cast<uLong>(rows.size()));
    Bytes result(length);
    if (compress2(result.data(), &length, rows.data(), static_cast<uLong>(rows.size()), pixelDeflateLevel) != Z_OK) {
        throw PDFError::writeFailed("The page image could not be compressed.");
    }
    result.resize(length);
    return result;
}

}  // namespace

// The file the PDF goes into, through a buffer so that many small writes become few.
struct PDFImageWriter::Output {
    int descriptor = -1;
    Bytes buffer;
    std::uint64_t offset = 0;  // bytes written so far, buffered ones included
    int error = 0;             // errno of the first failed write

    ~Output() {
        if (descriptor >= 0) ::close(descriptor);
    }

    bool flush() {
        std::size_t done = 0;
        // One write may take only part of the buffer, so the loop goes on from what was accepted.
        // An interrupted call is retried; another error is kept and ends the loop.
        while (error == 0 && done < buffer.size()) {
            const ssize_t written = ::write(descriptor, buffer.data() + done, buffer.size() - done);
            if (written < 0) {
                if (errno != EINTR) error = errno;
                continue;
            }
            done += static_cast<std::size_t>(written);
        }
        // Emptied after a failure too, since nothing more is written once error is set.
        buffer.clear();
        return error == 0;
    }

    void append(ByteView data) {
        offset += data.size();
        if (error != 0) return;
        // Data of bufferSize or more always triggers this flush when something is buffered, so the
        // assign below cannot overwrite waiting bytes.
        if (buffer.size() + data.size() > bufferSize) flush();
        if (data.size() >= bufferSize) {
            // Large streams go out directly.
            buffer.assign(data.begin(), data.end());
            flush();
            return;
        }
        buffer.insert(buffer.end(), data.begin(), data.end());
    }

    void append(std::string_view text) {
        append(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    static constexpr std::size_t bufferSize = 1 << 20;
};

PDFImageWriter::PDFImageWriter(std::filesystem::path target) : target_(std::move(target)) {}

// Defined here, where Output is complete, because unique_ptr needs the full type to delete it.
PDFImageWriter::~PDFImageWriter() = default;

// Sees only errors of flushes that have already happened. A failure on buffered bytes may thus
// surface at a later page or in finish().
void PDFImageWriter::check() {
    if (output_ && output_->error != 0) {
        throw PDFError::writeFailed("The PDF file could not be written: " + std::string(std::strerror(output_->error)));
    }
}

std::int64_t PDFImageWriter::beginObject() {
    // The offset must be taken before the object's first byte is appended. Numbers follow from the
    // position in offsets_, the first entry being object 1.
    offsets_.push_back(output_->offset);
    const auto number = static_cast<std::int64_t>(offsets_.size());
    output_->append(std::to_string(number) + " 0 obj\n");
    return number;
}

void PDFImageWriter::startPage(PageSize page) {
    if (finished_) throw std::logic_error("pages added to a finished PDF");
    // Written as a negated test so that NaN is refused as well.
    if (!(page.width > 0 && page.height > 0)) throw PDFError::writeFailed("A PDF page needs an area.");
    if (output_) return;
    output_ = std::make_unique<Output>();
    // O_EXCL makes the call fail if the target exists, so no existing file is overwritten.
    output_->descriptor = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (output_->descriptor < 0) {
        const int error = errno;
        // Without an output, finish() still reports that there is no page, and a later add tries
        // to create the file again.
        output_.reset();
        throw PDFError::writeFailed("The PDF file could not be made: " + std::string(std::strerror(error)));
    }
    // The binary comment tells transfer programs the file is not text.
    output_->append(std::string_view("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n"));
    // Object 1 is the catalog; object 2, the page tree, is written by finish().
    beginObject();
    output_->append(std::string_view("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"));
    // Holds the place of object 2 until finish() fills in its offset; the first page's objects are
    // thus 3, 4 and 5.
    offsets_.push_back(0);
    check();
}

void PDFImageWriter::writePage(const PDFImageData& image, PageSize page) {
    Output& out = *output_;
    std::string header = "<< /Type /XObject /Subtype /Image /Width " + std::to_string(image.pixels.width) +
                         " /Height " + std::to_string(image.pixels.height) + " /ColorSpace " +
                         (image.components == 1 ? "/DeviceGray" : "/DeviceRGB") +
                         " /BitsPerComponent 8 /Interpolate true";
    switch (image.coding) {
        case PDFImageData::Coding::jpeg:
            header += " /Filter /DCTDecode";
            // Tells the decoder to take the three components as they are instead of converting
            // them from YCbCr.
            if (image.components == 3) header += image.jpegRGB ? " /DecodeParms << /ColorTransform 0 >>" : "";
            break;
        case PDFImageData::Coding::lzw:
        case PDFImageData::Coding::deflate:
            // LZWDecode grows its code widths one code early by default, which is the form the lzw
            // coding requires, so no parameter is needed.
            header += image.coding == PDFImageData::Coding::lzw ? " /Filter /LZWDecode" : " /Filter /FlateDecode";
            if (image.rowDifferences) {
                header += " /DecodeParms << /Predictor 2 /Colors " + std::to_string(image.components) +
                          " /BitsPerComponent 8 /Columns " + std::to_string(image.pixels.width) + " >>";
            }
            break;
    }
    const std::int64_t imageObject = beginObject();
    out.append(header + " /Length " + std::to_string(image.data.size()) + " >>\nstream\n");
    out.append(image.data);
    out.append(std::string_view("\nendstream\nendobj\n"));

    // An image is drawn into a unit square, so the matrix scales it to the page: "q 612 0 0 792 0
    // 0 cm /I Do Q" fills 612 × 792 points.
    const std::string drawing = "q " + pdfNumber(page.width) + " 0 0 " + pdfNumber(page.height) + " 0 0 cm /I Do Q\n";
    const std::int64_t contentObject = beginObject();
    out.append("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "endstream\nendobj\n");

    // Comes last of the three because it refers to the other two by number.
    pageObjects_.push_back(beginObject());
    out.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(page.width) + " " + pdfNumber(page.height) +
               "] /Resources << /XObject << /I " + std::to_string(imageObject) + " 0 R >> >> /Contents " +
               std::to_string(contentObject) + " 0 R >>\nendobj\n");
    ++pages_;
    check();
}

void PDFImageWriter::addJPEGPage(ByteView jpeg, PixelSize pixels, PageSize page) {
    if (pixels.width < 1 || pixels.height < 1) throw PDFError::writeFailed("A JPEG page needs pixels.");
    const int components = jpegComponents(jpeg);
    if (components != 1 && components != 3) throw PDFError::writeFailed("A JPEG page needs grey or RGB data.");
    PDFImageData image;
    image.coding = PDFImageData::Coding::jpeg;
    image.pixels = pixels;
    image.components = components;
    image.data = jpeg;
    addEncodedPage(image, page);
}

void PDFImageWriter::addImagePage(const Image& image, PageSize page) {
    // Runs before the pixels are flattened and compressed, so a bad page size or a file that
    // cannot be made fails before that work.
    startPage(page);
    const Pixels pixels = image.flattenedOnWhite().pixels();
    PDFImageData data;
    data.coding = PDFImageData::Coding::deflate;
    data.pixels = pixels.size;
    const Bytes compressed = deflated(rowsOf(pixels, data.components));
    // Only a view is stored, so compressed must live until writePage() returns.
    data.data = compressed;
    writePage(data, page);
}

void PDFImageWriter::addEncodedPage(const PDFImageData& image, PageSize page) {
    if (image.pixels.width < 1 || image.pixels.height < 1 || (image.components != 1 && image.components != 3)) {
        throw PDFError::writeFailed("A page image needs pixels of grey or RGB.");
    }
    startPage(page);
    writePage(image, page);
}

void PDFImageWriter::finish() {
    if (!output_) throw std::logic_error("a PDF needs at least one page");
    if (finished_) return;
    finished_ = true;
    Output& out = *output_;
    // Fills the place startPage() kept; the tree had to wait until all page object numbers were
    // known.
    offsets_[1] = out.offset;
    std::string tree = "2 0 obj\n<< /Type /Pages /Count " + std::to_string(pages_) + " /Kids [";
    for (std::int64_t object : pageObjects_) tree += std::to_string(object) + " 0 R ";
    tree += "] >>\nendobj\n";
    out.append(tree);

    const std::uint64_t table = out.offset;
    // Entry 0 is the free-list head, hence the + 1: a one-page file has objects 1 to 5 and a table
    // of 6 entries.
    std::string xref = "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::uint64_t offset : offsets_) {
        // Each entry must be exactly 20 bytes, as readers seek in the table by multiplication; the
        // 21st holds the terminating zero.
        char entry[21];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n", static_cast<unsigned long long>(offset));
        xref += entry;
    }
    xref += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(table) + "\n%%EOF\n";
    out.append(xref);
    out.flush();
    check();
    // The descriptor is cleared before the result is looked at, so ~Output() does not close it
    // twice. Closing can still report a write error, which is why it is checked.
    if (::close(std::exchange(out.descriptor, -1)) != 0) {
        throw PDFError::writeFailed("The PDF file could not be written: " + std::string(std::strerror(errno)));
    }
}

}  // namespace quillary
