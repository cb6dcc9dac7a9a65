#pragma once

// The pages of a TIFF file read through libtiff, for handing a page's compressed data on without
// decoding it: LZW pages of 8-bit grey or RGB rows (their strips joined into one LZW stream) and
// JPEG pages stored in one strip. Everything else is decoded through images::decode. libtiff stays
// out of this header.

#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "platform/image/image.h"

namespace quillary {

// A page's compressed data, whole.
struct StoredTIFFPage {
    enum class Coding {
        lzw,   // one LZW stream (codes MSB first, widths growing one code early) of all rows
        jpeg,  // one JPEG file (the file's shared tables merged in)
    };
    Coding coding = Coding::lzw;
    PixelSize size;
    int components = 3;           // 1 grey, 3 RGB
    bool rowDifferences = false;  // lzw: rows stored as differences from the sample to the left
    bool jpegRGB = false;         // jpeg: components R, G, B rather than YCbCr
    Bytes data;
};

class TIFFPages {
public:
    // Nothing when libtiff cannot open the data as a TIFF. Keeps a view of `data`, which must
    // outlive the pages.
    static std::unique_ptr<TIFFPages> open(ByteView data);
    ~TIFFPages();
    TIFFPages(const TIFFPages&) = delete;
    TIFFPages& operator=(const TIFFPages&) = delete;

    // The stored size of `page` (as images::inspect counts frames), from its directory alone;
    // nothing when there is no such page. Pages read in order are found without a walk from the
    // start.
    std::optional<PixelSize> size(std::int64_t page);
    // The page's stored data when a PDF reader decodes it as it is and it shows the page upright;
    // nothing when it must be decoded instead (another coding, layout, sample size or orientation,
    // old-style LZW, or strips whose codes do not give exactly the page's rows).
    std::optional<StoredTIFFPage> storedPage(std::int64_t page);

private:
    struct State;
    explicit TIFFPages(std::unique_ptr<State> state);
    bool select(std::int64_t page);
    std::unique_ptr<State> state_;
};

namespace tiff_lzw {
// Appends the codes of `strip`, a TIFF LZW strip, to `joined` (without its end code) and answers
// the number of bytes the codes decode to; nothing for old-style or damaged codes. `state`
// carries the code width and table size from strip to strip.
struct JoinState {
    std::uint64_t bitPosition = 0;  // in `joined`
    int width = 9;
    int nextCode = 258;
};
std::optional<std::uint64_t> appendStrip(ByteView strip, Bytes& joined, JoinState& state);
// Ends a joined stream with the end code.
void finish(Bytes& joined, JoinState& state);
}  // namespace tiff_lzw

}  // namespace quillary
