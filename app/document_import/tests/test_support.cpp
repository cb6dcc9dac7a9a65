/*
 * Encodes in-memory pictures to file bytes with libvips, so the import tests have real files to
 * read. Both functions follow one path: take a new image derived from the caller's, set metadata
 * on that, save it to a buffer that libvips allocates, copy the buffer into Bytes and free it. A
 * failed libvips call becomes an exception.
 */
#include "app/document_import/tests/test_support.h"

#include <vips/vips.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillary::document_import::testing {

Bytes withOrientation(const Image& image, int orientation) {
    VipsImage* copy = nullptr;
    if (vips_copy(image.vipsImage(), &copy, nullptr) != 0) throw std::runtime_error("vips_copy");
    // Metadata is set on the copy because the caller still holds the source image, whose own
    // orientation must stay as it is.
    vips_image_set_int(copy, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    std::size_t length = 0;
    const int failed = vips_jpegsave_buffer(copy, &buffer, &length, "Q", 90, nullptr);
    // Released before the result is checked, so the copy goes away whether or not the save worked.
    g_object_unref(copy);
    if (failed != 0) throw std::runtime_error("vips_jpegsave_buffer");
    Bytes data(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return data;
}

Bytes imageFile(std::string_view type, const Image& image, int frames) {
    // The tests write what the library only reads; these savers are off for outside data.
    for (const char* saver : {"VipsForeignSaveMagick", "VipsForeignSaveJxl"}) vips_operation_block_set(saver, FALSE);
    VipsImage* input = nullptr;
    if (frames > 1) {
        // The same picture pointer repeated, with no pixels duplicated. Joined one across they
        // form a vertical strip, which the page height below divides again: 3 frames of a picture
        // 40 high make a strip 120 high with page height 40.
        std::vector<VipsImage*> copies(static_cast<std::size_t>(frames), image.vipsImage());
        if (vips_arrayjoin(copies.data(), &input, frames, "across", 1, nullptr) != 0) throw std::runtime_error("join");
        vips_image_set_int(input, VIPS_META_PAGE_HEIGHT, static_cast<int>(image.size().height));
        vips_image_set_int(input, VIPS_META_N_PAGES, frames);
        int delays[1] = {100};
        vips_image_set_array_int(input, "delay", delays, 1);
    } else if (vips_copy(image.vipsImage(), &input, nullptr) != 0) {
        throw std::runtime_error("copy");
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    int failed = 0;
    if (type == "jpeg") failed = vips_jpegsave_buffer(input, &buffer, &length, nullptr);
    else if (type == "png") failed = vips_pngsave_buffer(input, &buffer, &length, nullptr);
    else if (type == "heic" || type == "heif") failed = vips_heifsave_buffer(input, &buffer, &length, nullptr);
    else if (type == "avif")
        failed = vips_heifsave_buffer(input, &buffer, &length, "compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1,
                                      nullptr);
    else if (type == "tiff") failed = vips_tiffsave_buffer(input, &buffer, &length, nullptr);
    else if (type == "gif") failed = vips_gifsave_buffer(input, &buffer, &length, nullptr);
    else if (type == "webp") failed = vips_webpsave_buffer(input, &buffer, &length, nullptr);
    else if (type == "bmp" || type == "psd")
        failed = vips_magicksave_buffer(input, &buffer, &length, "format", std::string(type).c_str(), nullptr);
    else if (type == "jp2") failed = vips_jp2ksave_buffer(input, &buffer, &length, nullptr);
    else if (type == "jxl") failed = vips_jxlsave_buffer(input, &buffer, &length, nullptr);
    else throw std::invalid_argument("no such image type");
    g_object_unref(input);
    if (failed != 0) throw std::runtime_error(std::string("saving ") + std::string(type) + ": " + vips_error_buffer());
    Bytes data(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    // An ISO media file starts with four size bytes and the type "ftyp", so bytes 8 to 11 are the
    // major brand. The compatible brands after it keep their values.
    if (type == "heif") std::copy_n("mif1", 4, data.begin() + 8);
    return data;
}

}  // namespace quillary::document_import::testing
