/*
 * Opens TIFF data held in memory through libtiff and hands out a page's compressed bytes when they
 * can be passed on without a decode. One libtiff handle serves each TIFFPages object, so a
 * question about a page first moves that handle with select, and calls on one object must not
 * overlap. storedPage checks the page's layout, then either joins its LZW strips with appendStrip
 * and closes the stream with finish, or merges shared JPEG tables into a single strip. appendStrip
 * produces no pixels: it follows the codes to count decoded bytes and repacks them at the position
 * and width carried in JoinState.
 */
#include "platform/image/tiff_pages.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace quillary {

namespace tiff_lzw {

namespace {

constexpr int clearCode = 256;
constexpr int endCode = 257;
constexpr int firstCode = 258;
constexpr int tableSize = 4096;

// Shifts the code to sit just after the bits already used in the last byte. From an empty stream,
// code 256 at width 9 gives the bytes 80 00 (hex); code 65 then starts one bit into the second
// byte, turns it into 10 and appends 40.
void putCode(Bytes& out, JoinState& state, int code) {
    // Codes are packed most significant bit first; the partial last byte is kept in `out`.
    const int used = static_cast<int>(state.bitPosition % 8);
    std::uint32_t bits = static_cast<std::uint32_t>(code) << (32 - state.width - used);
    if (used > 0) {
        out.back() |= static_cast<std::uint8_t>(bits >> 24);
        bits <<= 8;
    }
    const int total = used + state.width;
    // Starts at 8 when the first eight bits went into the byte that was already there.
    for (int written = used > 0 ? 8 : 0; written < total; written += 8) {
        out.push_back(static_cast<std::uint8_t>(bits >> 24));
        bits <<= 8;
    }
    state.bitPosition += static_cast<std::uint64_t>(state.width);
}

// The width of the next code once the table holds codes below `nextCode` (one code early).
int widthFor(int nextCode) {
    if (nextCode >= 2047) return 12;
    if (nextCode >= 1023) return 11;
    // With nextCode at 510 a code still takes 9 bits; at 511 it takes 10, although 511 itself
    // would fit in 9.
    if (nextCode >= 511) return 10;
    return 9;
}

}  // namespace

// On failure `joined` keeps the codes already added, so the caller must drop the whole join, as
// storedPage does.
std::optional<std::uint64_t> appendStrip(ByteView strip, Bytes& joined, JoinState& state) {
    // Old-style (bit-reversed) LZW starts this way; libtiff reads it, PDF readers do not.
    if (strip.size() >= 2 && strip[0] == 0 && (strip[1] & 1)) return std::nullopt;
    std::array<std::uint32_t, tableSize> length{};
    std::uint64_t decoded = 0;
    std::size_t at = 0;
    std::uint64_t buffer = 0;
    int buffered = 0;
    int width = 9;  // of the strip's own codes
    int nextCode = firstCode;
    int previous = -1;
    bool first = true;
    while (true) {
        while (buffered < width && at < strip.size()) {
            buffer = (buffer << 8) | strip[at++];
            buffered += 8;
        }
        if (buffered < width) break;  // no end code: the data ends here
        // The unread bits are the low ones. Used bits stay above them in the buffer, and the mask
        // cuts them off.
        buffered -= width;
        const int code = static_cast<int>((buffer >> buffered) & ((1u << width) - 1));
        if (first && code != clearCode) return std::nullopt;  // a strip starts from an empty table
        first = false;
        // The end code is not copied: a reader of the joined stream would stop there and miss the
        // later strips.
        if (code == endCode) break;
        // Written at the joined stream's width, which a clear brings back in step.
        putCode(joined, state, code);
        if (code == clearCode) {
            // The clear itself went out at the old joined width, say 10 bits, while the strip held
            // it in 9. From here both streams use the same widths.
            width = state.width = 9;
            nextCode = state.nextCode = firstCode;
            previous = -1;
            continue;
        }
        // The first code after a clear has no earlier code to extend, so it adds no table entry
        // and must be a single byte, 0 to 255.
        if (previous < 0) {
            if (code >= clearCode) return std::nullopt;
            decoded += 1;
            previous = code;
            continue;
        }
        // A code equal to nextCode names the entry made just below, so it is valid. After a clear,
        // 65 then 258 sets length[258] to 2 and the total to 1 + 2 = 3 bytes. Once 4096 codes
        // exist, only a clear or an end code may follow.
        if (code > nextCode || nextCode >= tableSize) return std::nullopt;
        const std::uint32_t previousLength = previous < clearCode ? 1 : length[static_cast<std::size_t>(previous)];
        length[static_cast<std::size_t>(nextCode)] = previousLength + 1;
        ++nextCode;
        width = state.width = widthFor(nextCode);
        state.nextCode = nextCode;
        decoded += code < clearCode ? 1 : length[static_cast<std::size_t>(code)];
        previous = code;
    }
    // A strip of one byte ends here too, as eight bits cannot hold the first code.
    if (first) return std::nullopt;  // an empty strip
    return decoded;
}

// Must follow the last appendStrip, because the end code is written at the width that strip left
// in `state`.
void finish(Bytes& joined, JoinState& state) { putCode(joined, state, endCode); }

}  // namespace tiff_lzw

namespace {

// A read position over bytes owned elsewhere. The position may lie past the end, since seekSource
// does not limit it to the size.
struct Source {
    ByteView data;
    std::uint64_t position = 0;
};

tmsize_t readSource(thandle_t handle, void* buffer, tmsize_t size) {
    auto* source = static_cast<Source*>(handle);
    // The position is tested before the subtraction below, which would wrap around for a position
    // past the end.
    if (size <= 0 || source->position >= source->data.size()) return 0;
    const std::uint64_t count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), source->data.size() - source->position);
    std::memcpy(buffer, source->data.data() + source->position, count);
    source->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<Source*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->position;
    if (whence == SEEK_END) base = source->data.size();
    // Tested before adding, so a sum that would overflow 64 bits fails and leaves the position
    // where it was.
    if (offset > std::numeric_limits<std::uint64_t>::max() - base) return static_cast<toff_t>(-1);
    source->position = base + offset;
    return source->position;
}

int closeSource(thandle_t) { return 0; }

toff_t sizeOfSource(thandle_t handle) { return static_cast<Source*>(handle)->data.size(); }

// Gives libtiff the view's own memory instead of a copy, so the bytes must stay in place while the
// TIFF is open.
int mapSource(thandle_t handle, void** base, toff_t* size) {
    auto* source = static_cast<Source*>(handle);
    *base = const_cast<std::uint8_t*>(source->data.data());
    *size = source->data.size();
    return 1;
}

void unmapSource(thandle_t, void*, toff_t) {}

// Damaged input is answered by falling back to a decode; libtiff's messages are not shown.
int quietly(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff writes through the pointer without knowing T, so T must be exactly the type it uses for
// the tag, such as uint32 for the width and uint16 for the compression. The fallback counts only
// when libtiff has neither a value nor a default.
template <class T>
T field(TIFF* tiff, ttag_t tag, T fallback) {
    T value{};
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1 ? value : fallback;
}

}  // namespace

// libtiff keeps the address of `source`, so this stays in one heap object while its owner is
// moved. The destructor closes the handle before `source` goes away, as closing still calls the
// callbacks above.
struct TIFFPages::State {
    Source source;
    TIFF* tiff = nullptr;
    std::int64_t current = 0;

    ~State() {
        if (tiff) TIFFClose(tiff);
    }
};

TIFFPages::TIFFPages(std::unique_ptr<State> state) : state_(std::move(state)) {}

TIFFPages::~TIFFPages() = default;

std::unique_ptr<TIFFPages> TIFFPages::open(ByteView data) {
    auto state = std::make_unique<State>();
    state->source.data = data;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // Set for this handle only. Returning 1 from quietly marks a message as handled, so it does
    // not go on to the process-wide handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietly, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietly, nullptr);
    state->tiff = TIFFClientOpenExt("tiff", "r", &state->source, readSource, writeNothing, seekSource, closeSource,
                                    sizeOfSource, mapSource, unmapSource, options);
    TIFFOpenOptionsFree(options);
    if (!state->tiff) return nullptr;
    return std::unique_ptr<TIFFPages>(new TIFFPages(std::move(state)));
}

bool TIFFPages::select(std::int64_t page) {
    // A number beyond tdir_t would be cut down by the cast below and could select a wrong page.
    if (page < 0 || page > std::numeric_limits<tdir_t>::max()) return false;
    if (page == state_->current) return true;
    const bool found = page == state_->current + 1 ? TIFFReadDirectory(state_->tiff) == 1
                                                   : TIFFSetDirectory(state_->tiff, static_cast<tdir_t>(page)) == 1;
    // If even page 0 fails, current becomes -2, which matches no page and whose successor, -1,
    // matches none either. The next call therefore uses TIFFSetDirectory; with -1, page 0 would
    // look like the next page in order.
    if (!found) {
        // Back to a known directory for the next question.
        state_->current = TIFFSetDirectory(state_->tiff, 0) == 1 ? 0 : -2;
        return false;
    }
    state_->current = page;
    return true;
}

// A missing dimension is answered as 0, not as a missing page; storedPage refuses such a page.
std::optional<PixelSize> TIFFPages::size(std::int64_t page) {
    if (!select(page)) return std::nullopt;
    return PixelSize{field<std::uint32_t>(state_->tiff, TIFFTAG_IMAGEWIDTH, 0),
                     field<std::uint32_t>(state_->tiff, TIFFTAG_IMAGELENGTH, 0)};
}

std::optional<StoredTIFFPage> TIFFPages::storedPage(std::int64_t page) {
    if (!select(page)) return std::nullopt;
    TIFF* tiff = state_->tiff;
    const std::uint32_t width = field<std::uint32_t>(tiff, TIFFTAG_IMAGEWIDTH, 0);
    const std::uint32_t height = field<std::uint32_t>(tiff, TIFFTAG_IMAGELENGTH, 0);
    const auto compression = field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The fallback matches none of the colour kinds accepted below, so a page left with it is
    // refused.
    const auto photometric = field<std::uint16_t>(tiff, TIFFTAG_PHOTOMETRIC, 0xFFFF);
    const auto samples = field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 0);
    const auto bits = field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 0);
    const auto format = field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    const auto planar = field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto orientation = field<std::uint16_t>(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    const auto fillOrder = field<std::uint16_t>(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    if (width < 1 || height < 1 || TIFFIsTiled(tiff) || bits != 8 || format != SAMPLEFORMAT_UINT ||
        orientation != ORIENTATION_TOPLEFT || fillOrder != FILLORDER_MSB2LSB ||
        (samples > 1 && planar != PLANARCONFIG_CONTIG)) {
        return std::nullopt;
    }
    const std::uint32_t strips = TIFFNumberOfStrips(tiff);
    // Some files give a huge value to mean one strip, and the cap turns it into the height. With
    // 100 rows and 30 per strip, the next line expects (100 + 29) / 30 = 4 strips.
    const std::uint32_t rowsPerStrip = std::min(field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, height), height);
    if (strips < 1 || rowsPerStrip < 1 || strips != (height + rowsPerStrip - 1) / rowsPerStrip) return std::nullopt;

    StoredTIFFPage stored;
    stored.size = {width, height};
    // Reads a strip as stored, without decoding. An empty strip or a short read gives nothing, so
    // a page is never built from part of a strip.
    auto rawStrip = [&](std::uint32_t strip) -> std::optional<Bytes> {
        const tmsize_t length = TIFFRawStripSize(tiff, strip);
        if (length <= 0) return std::nullopt;
        Bytes data(static_cast<std::size_t>(length));
        if (TIFFReadRawStrip(tiff, strip, data.data(), length) != length) return std::nullopt;
        return data;
    };

    if (compression == COMPRESSION_LZW) {
        const bool grey = samples == 1 && photometric == PHOTOMETRIC_MINISBLACK;
        const bool rgb = samples == 3 && photometric == PHOTOMETRIC_RGB;
        const auto predictor = field<std::uint16_t>(tiff, TIFFTAG_PREDICTOR, PREDICTOR_NONE);
        if ((!grey && !rgb) || (predictor != PREDICTOR_NONE && predictor != PREDICTOR_HORIZONTAL)) return std::nullopt;
        stored.coding = StoredTIFFPage::Coding::lzw;
        stored.components = samples;
        // The differences stay in the data, so whoever decodes it must undo them. They restart at
        // each row, which is why strips can be joined without changing them.
        stored.rowDifferences = predictor == PREDICTOR_HORIZONTAL;
        // Widened before multiplying, as width times samples can exceed 32 bits.
        const std::uint64_t rowBytes = std::uint64_t{width} * samples;
        tiff_lzw::JoinState join;
        for (std::uint32_t strip = 0; strip < strips; ++strip) {
            const std::optional<Bytes> data = rawStrip(strip);
            if (!data) return std::nullopt;
            const std::optional<std::uint64_t> decoded = tiff_lzw::appendStrip(*data, stored.data, join);
            // In the 100-row example the first three strips hold 30 rows and the last holds 100 -
            // 90 = 10.
            const std::uint64_t rows = std::min(rowsPerStrip, height - strip * rowsPerStrip);
            // Every strip but the last gives exactly its rows: anything else would shift the rest.
            const bool last = strip + 1 == strips;
            // At 600 bytes a row, those first strips must give exactly 18000 bytes and the last at
            // least 6000. Extra bytes at the very end come after all rows and move none of them.
            if (!decoded || *decoded < rows * rowBytes || (!last && *decoded != rows * rowBytes)) return std::nullopt;
        }
        tiff_lzw::finish(stored.data, join);
        return stored;
    }

    // Each strip is a JPEG stream of its own, so a page with several is left to the decoder.
    if (compression == COMPRESSION_JPEG && strips == 1) {
        const bool grey = samples == 1 && photometric == PHOTOMETRIC_MINISBLACK;
        const bool colour = samples == 3 && (photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_RGB);
        if (!grey && !colour) return std::nullopt;
        std::optional<Bytes> data = rawStrip(0);
        // The strip must open with the JPEG start marker, FF D8, because the merge below cuts off
        // its first two bytes.
        if (!data || data->size() < 4 || (*data)[0] != 0xFF || (*data)[1] != 0xD8) return std::nullopt;
        stored.coding = StoredTIFFPage::Coding::jpeg;
        stored.components = samples;
        stored.jpegRGB = photometric == PHOTOMETRIC_RGB;
        std::uint32_t tableLength = 0;
        void* tables = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &tableLength, &tables) == 1 && tables && tableLength >= 4) {
            // The shared tables (SOI … EOI) go before the strip's own markers.
            const auto* table = static_cast<const std::uint8_t*>(tables);
            // Drops the tables' end marker and the strip's start marker, two bytes each, so one of
            // each remains. Tables of 574 bytes and a strip of 10000 give 572 + 9998 = 10570
            // bytes.
            stored.data.assign(table, table + tableLength - 2);
            stored.data.insert(stored.data.end(), data->begin() + 2, data->end());
        } else {
            stored.data = std::move(*data);
        }
        return stored;
    }
    return std::nullopt;
}

}  // namespace quillary
