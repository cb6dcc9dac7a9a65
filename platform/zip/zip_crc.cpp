/*
 * Feeds bytes to zlib in bounded steps, each continuing from the value of the step before, so the
 * split does not alter the checksum.
 */
#include "platform/zip/zip_crc.h"

#include <zlib.h>

#include <algorithm>

#include "base/async/cancellation.h"

namespace quillary::zip {

namespace {
constexpr std::size_t crcStepBytes = 65'536;
}

std::uint32_t crc32Update(std::uint32_t crc, ByteView data) {
    // zlib takes 32-bit lengths; steps keep every call well inside them.
    std::size_t done = 0;
    uLong value = crc;
    while (done < data.size()) {
        // 150,000 bytes go in as 65,536, 65,536 and 18,928.
        std::size_t step = std::min(crcStepBytes, data.size() - done);
        value = ::crc32(value, data.data() + done, static_cast<uInt>(step));
        done += step;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t crc32(ByteView data) {
    // With a null buffer zlib returns its initial value, 0, which is also the result for empty
    // data.
    uLong value = ::crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < data.size()) {
        checkCancellation();
        std::size_t step = std::min(crcStepBytes, data.size() - done);
        value = ::crc32(value, data.data() + done, static_cast<uInt>(step));
        done += step;
    }
    checkCancellation();
    return static_cast<std::uint32_t>(value);
}

}  // namespace quillary::zip
