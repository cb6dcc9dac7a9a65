// The child program that reads a binary Word document with libwv and writes its text, tables and
// pictures as records (word_readers.h) to its standard output. It runs alone in its own process:
// libwv is old C code, and a file that crashes it must cost only this reading.
//
// Usage: quillary-word-reader [--no-pictures] <file>. Exit status 0 after the end record; 2 when
// libwv refuses the file (not a Word document, encrypted, unsupported version). Without pictures
// libwv's picture code is never entered, for a second try at a file whose pictures crash it.

#include <sys/resource.h>
#include <wv.h>

#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/utf8.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLARY_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef QUILLARY_HAS_ADDRESS_SANITIZER
#define QUILLARY_HAS_ADDRESS_SANITIZER 0
#endif

namespace {

constexpr char paragraphTag = 'P';
constexpr char runStyleTag = 'S';
constexpr char textTag = 'T';
constexpr char cellTag = 'C';
constexpr char rowTag = 'W';
constexpr char pictureTag = 'I';
constexpr char endTag = 'E';

// A picture file larger than this is sent as its box alone.
constexpr std::uint32_t largestPicture = 64u << 20;

struct ChildState {
    std::string text;  // UTF-8 of the current run, not yet written
    bool inParagraph = false;
    bool hidden = false;
    bool pageBreakPending = false;
    int fieldDepth = 0;
    bool fieldInstruction = false;
    bool pictures = true;
    bool inTable = false;  // the paragraph being read stands in a table cell
    bool cellEnd = false;  // … and ends it
    bool rowEnd = false;   // the paragraph is the mark that ends a table row
    TAP row{};             // the table properties of that row
};

void writeRecord(char tag, const std::string& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    unsigned char header[5] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(size),
                               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size >> 16),
                               static_cast<unsigned char>(size >> 24)};
    std::fwrite(header, 1, sizeof header, stdout);
    std::fwrite(payload.data(), 1, payload.size(), stdout);
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out.push_back(static_cast<char>((value >> (8 * index)) & 0xFF));
}

// Word's colour indices 0…16 as RGB; 0 is "auto".
void appendWordColor(std::string& out, unsigned index) {
    static constexpr unsigned char palette[17][3] = {
        {0, 0, 0},     {0, 0, 0},     {0, 0, 255},     {0, 255, 255},   {0, 255, 0},    {255, 0, 255},
        {255, 0, 0},   {255, 255, 0}, {255, 255, 255}, {0, 0, 128},     {0, 128, 128},  {0, 128, 0},
        {128, 0, 128}, {128, 0, 0},   {128, 128, 0},   {128, 128, 128}, {192, 192, 192}};
    const unsigned char* color = palette[index < 17 ? index : 0];
    out.append(reinterpret_cast<const char*>(color), 3);
}

void appendBorder(std::string& out, const BRC& border) {
    // Eighths of a point; type 0 and 255 draw nothing.
    const bool none = border.brcType == 0 || border.brcType == 255;
    out.push_back(static_cast<char>(none ? 0 : std::max(1u, static_cast<unsigned>(border.dptLineWidth))));
    appendWordColor(out, border.ico);
}

// The row record: flags, height, alignment, the cells' padding, the cell edges, then each cell's
// merges, vertical alignment, shading and borders.
void writeRow(const TAP& tap) {
    const int cells = std::clamp<int>(tap.itcMac, 0, itcMax);
    std::string payload;
    payload.push_back(
        static_cast<char>((tap.fTableHeader ? 1 : 0) | (tap.fCantSplit ? 2 : 0) | (tap.dyaRowHeight < 0 ? 4 : 0)));
    appendLittleEndian(payload,
                       static_cast<std::uint32_t>(std::min(31680, std::abs(static_cast<int>(tap.dyaRowHeight)))), 4);
    payload.push_back(static_cast<char>(tap.jc & 3));
    appendLittleEndian(payload, static_cast<std::uint32_t>(std::clamp<int>(tap.dxaGapHalf, 0, 31680)), 2);
    appendLittleEndian(payload, static_cast<std::uint32_t>(cells), 2);
    for (int index = 0; index <= cells; ++index)
        appendLittleEndian(payload, static_cast<std::uint16_t>(tap.rgdxaCenter[index]), 2);
    for (int index = 0; index < cells; ++index) {
        const TC& cell = tap.rgtc[index];
        payload.push_back(static_cast<char>((cell.fFirstMerged ? 1 : 0) | (cell.fMerged ? 2 : 0) |
                                            (cell.fVertMerge ? 4 : 0) | (cell.fVertRestart ? 8 : 0)));
        payload.push_back(static_cast<char>(cell.vertAlign & 3));
        const SHD& shading = tap.rgshd[index];
        payload.push_back(static_cast<char>(shading.icoBack != 0 ? 1 : 0));
        appendWordColor(payload, shading.icoBack);
        appendBorder(payload, cell.brcTop);
        appendBorder(payload, cell.brcLeft);
        appendBorder(payload, cell.brcBottom);
        appendBorder(payload, cell.brcRight);
    }
    writeRecord(rowTag, payload);
}

// A picture record: the box in hundredths of a point, then the picture file (none for the kinds
// no decoder here reads: metafiles).
void writePicture(double widthTwips, double heightTwips, const std::string& file) {
    std::string payload;
    appendLittleEndian(payload, static_cast<std::uint32_t>(std::clamp(widthTwips * 5, 0.0, 1e9)), 4);
    appendLittleEndian(payload, static_cast<std::uint32_t>(std::clamp(heightTwips * 5, 0.0, 1e9)), 4);
    payload += file;
    writeRecord(pictureTag, payload);
}

// The file of a bitmap blip: JPEG and PNG as stored, a DIB given the BMP file header it lacks.
std::string blipFile(Blip& blip) {
    if (blip.type != msoblipJPEG && blip.type != msoblipPNG && blip.type != msoblipDIB) return std::string();
    wvStream* stream = blip.blip.bitmap.m_pvBits;
    if (!stream) return std::string();
    const std::uint32_t size = wvStream_size(stream);
    if (size == 0 || size > largestPicture) return std::string();
    std::string bytes(size, '\0');
    wvStream_rewind(stream);
    if (wvStream_read(bytes.data(), 1, size, stream) != size) return std::string();
    if (blip.type != msoblipDIB || bytes.starts_with("BM") || size < 40) return bytes;
    auto field = [&](std::size_t at, int width) {
        std::uint32_t value = 0;
        for (int index = 0; index < width; ++index)
            value |= std::uint32_t(static_cast<unsigned char>(bytes[at + index])) << (8 * index);
        return value;
    };
    const std::uint32_t headerSize = field(0, 4);
    if (headerSize < 12 || headerSize > size) return std::string();
    const std::uint32_t bitCount = headerSize >= 16 ? field(14, 2) : field(10, 2);
    std::uint32_t colors = headerSize >= 36 ? field(32, 4) : 0;
    if (colors == 0 && bitCount <= 8) colors = 1u << bitCount;
    const std::uint32_t entry = headerSize == 12 ? 3 : 4;
    std::uint32_t masks = headerSize == 40 && field(16, 4) == 3 ? 12 : 0;  // BI_BITFIELDS
    const std::uint64_t offset =
        14ull + headerSize + masks + std::uint64_t(std::min<std::uint32_t>(colors, 256)) * entry;
    if (offset > 14ull + size) return std::string();
    std::string header = "BM";
    appendLittleEndian(header, size + 14, 4);
    appendLittleEndian(header, 0, 4);
    appendLittleEndian(header, static_cast<std::uint32_t>(offset), 4);
    return header + bytes;
}

void flushText(ChildState& state) {
    if (state.text.empty()) return;
    writeRecord(textTag, state.text);
    state.text.clear();
}

std::uint16_t pendingHighSurrogate = 0;

void appendUnit(ChildState& state, std::uint16_t unit) {
    if (U16_IS_LEAD(unit)) {
        if (pendingHighSurrogate) quillary::utf8::append(state.text, 0xFFFD);
        pendingHighSurrogate = unit;
        return;
    }
    if (U16_IS_TRAIL(unit)) {
        quillary::utf8::append(state.text, pendingHighSurrogate ? U16_GET_SUPPLEMENTARY(pendingHighSurrogate, unit) : 0xFFFD);
        pendingHighSurrogate = 0;
        return;
    }
    if (pendingHighSurrogate) quillary::utf8::append(state.text, 0xFFFD);
    pendingHighSurrogate = 0;
    quillary::utf8::append(state.text, unit);
}

int handleWordCharacter(wvParseStruct* ps, U16 character, U8 type, U16 lid) {
    auto& state = *static_cast<ChildState*>(ps->userData);
    if (type) character = wvHandleCodePage(character, lid);
    switch (character) {
        case 0x13:  // field start: its instruction until the separator shows nothing
            ++state.fieldDepth;
            state.fieldInstruction = true;
            return 0;
        case 0x14: state.fieldInstruction = false; return 0;
        case 0x15:
            if (state.fieldDepth > 0) --state.fieldDepth;
            state.fieldInstruction = false;
            return 0;
        default: break;
    }
    if (state.hidden || (state.fieldDepth > 0 && state.fieldInstruction)) return 0;
    switch (character) {
        case 0x0D: return 0;  // the paragraph mark: the paragraph ends through the element handler
        case 0x07:
            // The cell mark ends its paragraph and the cell.
            if (state.inTable) state.cellEnd = true;
            return 0;
        case 0x0B:
        case 0x0E: appendUnit(state, 0x2028); return 0;
        case 0x0C: state.pageBreakPending = true; return 0;
        case 0x1E: appendUnit(state, 0x2011); return 0;
        case 0x1F: appendUnit(state, 0x00AD); return 0;
        case 0x09: appendUnit(state, 0x09); return 0;
        default: break;
    }
    if (character < 0x20) return 0;
    appendUnit(state, character);
    return 0;
}

int handleWordSpecialCharacter(wvParseStruct* ps, U16 character, CHP* chp) {
    auto& state = *static_cast<ChildState*>(ps->userData);
    switch (character) {
        case 0x13:
            ++state.fieldDepth;
            state.fieldInstruction = true;
            break;
        case 0x14: state.fieldInstruction = false; break;
        case 0x15:
            if (state.fieldDepth > 0) --state.fieldDepth;
            state.fieldInstruction = false;
            break;
        case 0x01:
            // An inline picture, but not an embedded object's.
            if (state.pictures && !state.hidden && !(state.fieldDepth > 0 && state.fieldInstruction) && chp &&
                !chp->fOle2 && ps->data) {
                flushText(state);
                const long kept = wvStream_tell(ps->data);
                wvStream_goto(ps->data, chp->fcPic_fcObj_lTagObj);
                PICF picf;
                std::memset(&picf, 0, sizeof picf);
                Blip blip;
                std::memset(&blip, 0, sizeof blip);
                std::string file;
                if (wvGetPICF(wvQuerySupported(&ps->fib, nullptr), &picf, ps->data) == 1 && picf.rgb &&
                    picf.lcb > picf.cbHeader && wv0x01(&blip, picf.rgb, picf.lcb - picf.cbHeader))
                    file = blipFile(blip);
                const double width = double(picf.dxaGoal) * (picf.mx ? picf.mx : 1000) / 1000.0;
                const double height = double(picf.dyaGoal) * (picf.my ? picf.my : 1000) / 1000.0;
                if (width > 0 && height > 0) writePicture(width, height, file);
                wvStream_goto(ps->data, kept);
            }
            break;
        case 0x08:
            // A drawn object anchored here: its picture, when it has one.
            if (state.pictures && !state.hidden && wvQuerySupported(&ps->fib, nullptr) == WORD8 && ps->nooffspa > 0) {
                flushText(state);
                FSPA* anchor = wvGetFSPAFromCP(ps->currentcp, ps->fspa, ps->fspapos, ps->nooffspa);
                Blip blip;
                std::memset(&blip, 0, sizeof blip);
                if (anchor && wv0x08(&blip, anchor->spid, ps)) {
                    const double width = double(anchor->xaRight) - anchor->xaLeft;
                    const double height = double(anchor->yaBottom) - anchor->yaTop;
                    if (width > 0 && height > 0) writePicture(width, height, blipFile(blip));
                }
            }
            break;
        default: break;
    }
    return 0;
}

int handleWordElement(wvParseStruct* ps, wvTag tag, void* properties, int) {
    auto& state = *static_cast<ChildState*>(ps->userData);
    switch (tag) {
        case PARABEGIN: {
            const PAP* pap = static_cast<const PAP*>(properties);
            state.inTable = pap->fInTable != 0;
            state.cellEnd = false;
            state.rowEnd = pap->fInTable && pap->fTtp;
            state.inParagraph = true;
            if (state.rowEnd) {
                // The row's end mark holds the row's properties and no text of its own.
                state.row = pap->ptap;
                break;
            }
            std::string payload(4, '\0');
            payload[0] = static_cast<char>(pap->jc);
            // The built-in heading styles are style indices 1 to 9.
            payload[1] = static_cast<char>(pap->istd >= 1 && pap->istd <= 6 ? pap->istd : 0);
            payload[2] = static_cast<char>(state.pageBreakPending || pap->fPageBreakBefore ? 1 : 0);
            payload[3] = static_cast<char>(state.inTable ? 1 : 0);
            state.pageBreakPending = false;
            writeRecord(paragraphTag, payload);
            break;
        }
        case PARAEND:
            if (state.rowEnd) {
                state.text.clear();
                writeRow(state.row);
            } else {
                flushText(state);
                if (state.cellEnd) writeRecord(cellTag, std::string());
            }
            state.inParagraph = false;
            state.cellEnd = false;
            state.rowEnd = false;
            break;
        case CHARPROPBEGIN: {
            flushText(state);
            const CHP* chp = static_cast<const CHP*>(properties);
            state.hidden = chp->fVanish || chp->fRMarkDel;
            char* family = wvGetFontnameFromCode(&ps->fonts, ps->fib.fFarEast ? chp->ftcFE : chp->ftcAscii);
            std::string payload(5, '\0');
            payload[0] = static_cast<char>(chp->fBold ? 1 : 0);
            payload[1] = static_cast<char>(chp->fItalic ? 1 : 0);
            payload[2] = static_cast<char>(chp->kul ? 1 : 0);
            payload[3] = static_cast<char>(chp->hps & 0xFF);
            payload[4] = static_cast<char>((chp->hps >> 8) & 0xFF);
            if (family) {
                payload += family;
                wvFree(family);
            }
            writeRecord(runStyleTag, payload);
            break;
        }
        case CHARPROPEND: flushText(state); break;
        default: break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool pictures = !(argc == 3 && std::strcmp(argv[1], "--no-pictures") == 0);
    if (argc != 2 && pictures) {
        std::fputs("usage: quillary-word-reader [--no-pictures] <file>\n", stderr);
        return 64;
    }
    const char* file = argv[argc - 1];
    // Bounds of our own before libwv sees the file: memory, CPU time, and no core file.
    const rlimit memory{rlim_t(2) << 30, rlim_t(2) << 30};
    const rlimit cpu{120, 121};
    const rlimit noCore{0, 0};
#if !defined(__SANITIZE_ADDRESS__) && !QUILLARY_HAS_ADDRESS_SANITIZER
    // AddressSanitizer reserves terabytes of shadow address space: under it the bound would stop
    // the child before it starts, so the sanitizer build keeps only the time limits.
    setrlimit(RLIMIT_AS, &memory);
#else
    (void)memory;
#endif
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_CORE, &noCore);
    wvInit();
    wvParseStruct ps;
    std::memset(&ps, 0, sizeof ps);
    const int status = wvInitParser(&ps, const_cast<char*>(file));
    if (status != 0) return 2;  // not a Word document, or encrypted (bit 15)
    ChildState state;
    state.pictures = pictures;
    ps.userData = &state;
    wvSetElementHandler(&ps, handleWordElement);
    wvSetCharHandler(&ps, handleWordCharacter);
    wvSetSpecialCharHandler(&ps, handleWordSpecialCharacter);
    wvText(&ps);
    flushText(state);
    writeRecord(endTag, std::string());
    std::fflush(stdout);
    // The parse structures are left to the process's end: freeing them is more of libwv's code
    // to trust for nothing.
    return std::ferror(stdout) ? 1 : 0;
}
