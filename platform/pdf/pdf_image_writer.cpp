#include "platform/pdf/pdf_image_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace quillary {

// The file cairo writes into, through a buffer so that cairo's many small writes become few.
struct PDFImageWriter::Output {
    int descriptor = -1;
    Bytes buffer;
    int error = 0;  // errno of the first failed write

    ~Output() {
        if (descriptor >= 0) ::close(descriptor);
    }

    bool flush() {
        std::size_t done = 0;
        while (error == 0 && done < buffer.size()) {
            const ssize_t written = ::write(descriptor, buffer.data() + done, buffer.size() - done);
            if (written < 0) {
                if (errno != EINTR) error = errno;
                continue;
            }
            done += static_cast<std::size_t>(written);
        }
        buffer.clear();
        return error == 0;
    }

    static cairo_status_t write(void* closure, const unsigned char* data, unsigned int length) {
        auto* output = static_cast<Output*>(closure);
        if (output->error != 0) return CAIRO_STATUS_WRITE_ERROR;
        output->buffer.insert(output->buffer.end(), data, data + length);
        if (output->buffer.size() >= bufferSize && !output->flush()) return CAIRO_STATUS_WRITE_ERROR;
        return CAIRO_STATUS_SUCCESS;
    }

    static constexpr std::size_t bufferSize = 1 << 20;
};

PDFImageWriter::PDFImageWriter(std::filesystem::path target) : target_(std::move(target)) {}

PDFImageWriter::~PDFImageWriter() {
    if (surface_) cairo_surface_destroy(surface_);
}

void PDFImageWriter::check() {
    if (output_ && output_->error != 0) {
        throw PDFError::writeFailed("The PDF file could not be written: " + std::string(std::strerror(output_->error)));
    }
    if (surface_ && cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        throw PDFError::writeFailed(std::string("The PDF could not be made: ") +
                                    cairo_status_to_string(cairo_surface_status(surface_)));
    }
}

void PDFImageWriter::startPage(PageSize page) {
    if (finished_) throw std::logic_error("pages added to a finished PDF");
    if (!(page.width > 0 && page.height > 0)) throw PDFError::writeFailed("A PDF page needs an area.");
    if (!surface_) {
        output_ = std::make_unique<Output>();
        output_->descriptor = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (output_->descriptor < 0) {
            throw PDFError::writeFailed("The PDF file could not be made: " + std::string(std::strerror(errno)));
        }
        surface_ = cairo_pdf_surface_create_for_stream(&Output::write, output_.get(), page.width, page.height);
    } else {
        cairo_pdf_surface_set_size(surface_, page.width, page.height);
    }
    check();
}

void PDFImageWriter::paint(cairo_surface_t* image, PixelSize pixels, PageSize page) {
    cairo_t* context = cairo_create(surface_);
    cairo_scale(context, page.width / static_cast<double>(pixels.width),
                page.height / static_cast<double>(pixels.height));
    cairo_set_source_surface(context, image, 0, 0);
    cairo_paint(context);
    cairo_show_page(context);
    cairo_destroy(context);
    cairo_surface_destroy(image);
    ++pages_;
    check();
}

void PDFImageWriter::addJPEGPage(ByteView jpeg, PixelSize pixels, PageSize page) {
    if (pixels.width < 1 || pixels.height < 1) throw PDFError::writeFailed("A JPEG page needs pixels.");
    startPage(page);
    // The pixels are never read: cairo embeds the mime data. The untouched buffer costs address
    // space only.
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(pixels.width), static_cast<int>(pixels.height));
    auto* data = static_cast<unsigned char*>(std::malloc(jpeg.size()));
    if (!data) {
        cairo_surface_destroy(image);
        throw std::bad_alloc();
    }
    std::memcpy(data, jpeg.data(), jpeg.size());
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, data, jpeg.size(), std::free, data);
    paint(image, pixels, page);
}

void PDFImageWriter::addImagePage(const Image& image, PageSize page) {
    startPage(page);
    const Pixels pixels = image.flattenedOnWhite().pixels();
    const int width = static_cast<int>(pixels.size.width);
    const int height = static_cast<int>(pixels.size.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        throw PDFError::writeFailed("The page image could not be made.");
    }
    cairo_surface_flush(surface);
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(rows + static_cast<std::ptrdiff_t>(y) * stride);
        const std::uint8_t* in = pixels.data.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            row[x] = (std::uint32_t{in[x * 3]} << 16) | (std::uint32_t{in[x * 3 + 1]} << 8) | in[x * 3 + 2];
        }
    }
    cairo_surface_mark_dirty(surface);
    paint(surface, pixels.size, page);
}

void PDFImageWriter::finish() {
    if (!surface_) throw std::logic_error("a PDF needs at least one page");
    if (finished_) return;
    finished_ = true;
    cairo_surface_finish(surface_);
    check();
    if (!output_->flush()) check();
    if (::close(std::exchange(output_->descriptor, -1)) != 0) {
        throw PDFError::writeFailed("The PDF file could not be written: " + std::string(std::strerror(errno)));
    }
}

}  // namespace quillary
