#include "app/document_import/tests/test_support.h"

#include <vips/vips.h>

namespace quillary::document_import::testing {

Bytes withOrientation(const Image& image, int orientation) {
    VipsImage* copy = nullptr;
    if (vips_copy(image.vipsImage(), &copy, nullptr) != 0) throw std::runtime_error("vips_copy");
    vips_image_set_int(copy, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    std::size_t length = 0;
    const int failed = vips_jpegsave_buffer(copy, &buffer, &length, "Q", 90, nullptr);
    g_object_unref(copy);
    if (failed != 0) throw std::runtime_error("vips_jpegsave_buffer");
    Bytes data(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return data;
}

}  // namespace quillary::document_import::testing
