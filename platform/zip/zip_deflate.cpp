/*
 * Converts between plain bytes and the raw deflate streams that ZIP entries hold, using zlib. The
 * three functions share one pattern: a guard owns the zlib stream, and a loop hands over at most
 * 64 KiB of output space per call, counts what was made and checks for cancellation between calls.
 * A call that makes no progress ends in a ZIPError instead of another round. Inflating a whole
 * entry also verifies its lengths, while reading a prefix stops as soon as it has enough.
 */
#include "platform/zip/zip_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "base/async/cancellation.h"
#include "platform/zip/zip_crc.h"
#include "platform/zip/zip_error.h"

namespace quillary::zip {

namespace {

constexpr std::size_t deflateWindowBytes = 65'536;

// Where an inflate buffer starts: what the payload most likely expands to (parts of packages
// rarely compress better than 8 to 1), at least one window.
std::uint64_t initialOutputBytes(std::size_t payloadBytes) {
    // A payload of 1,000 bytes starts with 65,536, one of 100,000 with 800,000.
    return std::max<std::uint64_t>(deflateWindowBytes, std::uint64_t{payloadBytes} * 8);
}

// Ends a stream on every way out once it was initialised.
struct InflateStream {
    z_stream stream{};
    // Set only after zlib's init succeeded, so a failed init is not followed by inflateEnd.
    bool open = false;
    ~InflateStream() {
        if (open) ::inflateEnd(&stream);
    }
};

struct DeflateStream {
    z_stream stream{};
    bool open = false;
    ~DeflateStream() {
        if (open) ::deflateEnd(&stream);
    }
};

}  // namespace

// When `crc` is given, the checksum is gathered while inflating, which saves a second pass; it is
// stored only on success, and comparing it is left to the caller.
Bytes inflateRaw(ByteView payload, std::uint64_t expandedSize, std::string_view name, std::uint32_t* crc) {
    InflateStream inflater;
    z_stream& z = inflater.stream;
    // Negative window bits select raw deflate, without the zlib header and trailer, which is how
    // ZIP stores it.
    if (::inflateInit2(&z, -15) != Z_OK) throw ZIPError::corrupted("inflate initialization");
    inflater.open = true;

    auto lengthMismatch = [&] { return ZIPError::corrupted("deflate length mismatch in " + std::string(name)); };
    auto invalidStream = [&] { return ZIPError::corrupted("invalid deflate stream in " + std::string(name)); };

    // The payload length fits zlib's 32-bit counter: opening refuses larger entries.
    z.next_in = const_cast<Bytef*>(payload.data());
    z.avail_in = static_cast<uInt>(payload.size());

    // One byte more than declared catches a stream that runs longer. The declared size is only a
    // claim: the buffer starts small and doubles as inflated bytes arrive, never beyond the
    // declared size plus that byte, so a few bytes claiming a huge part cost a few bytes.
    const std::uint64_t capacity = expandedSize + 1;
    Bytes output(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, initialOutputBytes(payload.size()))));
    std::uint64_t produced = 0;
    std::uint32_t running = 0;
    while (true) {
        checkCancellation();
        // With 100 bytes declared the capacity is 101: a stream that has filled all 101 without
        // ending is too long. The extra byte also gives zlib output space when 0 bytes are
        // declared.
        if (produced >= capacity) throw lengthMismatch();
        if (produced == output.size())
            output.resize(static_cast<std::size_t>(std::min<std::uint64_t>(capacity, output.size() * 2)));
        std::size_t window =
            static_cast<std::size_t>(std::min<std::uint64_t>(deflateWindowBytes, output.size() - produced));
        // Set anew in each round because the resize above may have moved the buffer.
        z.next_out = output.data() + produced;
        z.avail_out = static_cast<uInt>(window);
        uInt inputBefore = z.avail_in;
        int result = ::inflate(&z, Z_NO_FLUSH);
        std::size_t made = window - z.avail_out;
        if (crc && made > 0) running = crc32Update(running, ByteView(output.data() + produced, made));
        produced += made;
        if (result == Z_STREAM_END) break;
        if (result != Z_OK) throw invalidStream();
        if (made == 0 && z.avail_in == inputBefore) throw invalidStream();
    }
    // The second condition refuses a payload with bytes left over after the end of its stream.
    if (produced != expandedSize || z.total_in != payload.size()) throw lengthMismatch();
    output.resize(static_cast<std::size_t>(expandedSize));
    if (crc) *crc = running;
    return output;
}

// Returns fewer than `count` bytes when the stream ends earlier. Neither the total length nor a
// checksum is verified, and damage behind the prefix can go unnoticed. The buffer is allocated at
// full size at once, so `count` should be small; 0 gives an empty result without inflating.
Bytes inflateRawPrefix(ByteView payload, std::size_t count, std::string_view name) {
    InflateStream inflater;
    z_stream& z = inflater.stream;
    if (::inflateInit2(&z, -15) != Z_OK) throw ZIPError::corrupted("inflate initialization");
    inflater.open = true;

    z.next_in = const_cast<Bytef*>(payload.data());
    z.avail_in = static_cast<uInt>(payload.size());
    Bytes output(count);
    std::size_t produced = 0;
    while (produced < count) {
        checkCancellation();
        z.next_out = output.data() + produced;
        z.avail_out = static_cast<uInt>(std::min(deflateWindowBytes, count - produced));
        uInt inputBefore = z.avail_in;
        uInt outputBefore = z.avail_out;
        int result = ::inflate(&z, Z_NO_FLUSH);
        produced += outputBefore - z.avail_out;
        if (result == Z_STREAM_END) break;
        if (result != Z_OK || (produced < count && z.avail_out == outputBefore && z.avail_in == inputBefore))
            throw ZIPError::corrupted("invalid deflate stream in " + std::string(name));
    }
    output.resize(produced);
    return output;
}

Bytes deflateRaw(ByteView input) {
    checkCancellation();
    DeflateStream deflater;
    z_stream& z = deflater.stream;
    if (::deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw ZIPError::compressionFailed("deflate init");
    deflater.open = true;

    // The output buffer is sized once from zlib's bound and does not grow; filling it before the
    // stream has ended is an error.
    const std::uint64_t bound = ::deflateBound(&z, static_cast<uLong>(input.size()));
    Bytes output(static_cast<std::size_t>(bound));
    std::size_t consumed = 0;  // input handed to zlib so far
    std::uint64_t produced = 0;
    bool finished = false;
    z.avail_in = 0;
    while (true) {
        // New input is handed over only when zlib has used up the last window; replacing next_in
        // earlier would lose bytes.
        if (z.avail_in == 0 && consumed < input.size()) {
            std::size_t window = std::min(deflateWindowBytes, input.size() - consumed);
            z.next_in = const_cast<Bytef*>(input.data() + consumed);
            z.avail_in = static_cast<uInt>(window);
            consumed += window;
        }
        if (produced >= bound) throw ZIPError::compressionFailed("deflate output overflow");
        std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(deflateWindowBytes, bound - produced));
        z.next_out = output.data() + produced;
        z.avail_out = static_cast<uInt>(window);
        uInt inputBefore = z.avail_in;
        // Z_FINISH starts with the last window and is repeated until zlib reports the end. For
        // 100,000 bytes the first 65,536 go in with Z_NO_FLUSH, the other 34,464 with Z_FINISH.
        // Empty input begins with Z_FINISH and still yields a valid, short stream.
        int flush = consumed == input.size() ? Z_FINISH : Z_NO_FLUSH;
        int result = ::deflate(&z, flush);
        std::size_t made = window - z.avail_out;
        produced += made;
        if (result == Z_STREAM_END) {
            finished = true;
            break;
        }
        // Z_OK under Z_FINISH means that the output window was too small for the rest, so the loop
        // goes round again with a new one.
        if (result != Z_OK || (made == 0 && z.avail_in == inputBefore))
            throw ZIPError::compressionFailed("deflate failed");
        checkCancellation();
    }
    if (!finished) throw ZIPError::compressionFailed("deflate failed");
    output.resize(static_cast<std::size_t>(produced));
    return output;
}

}  // namespace quillary::zip
