// The child program that reads a binary Word document with libwv and writes its text as records
// (word_readers.h) to its standard output. It runs alone in its own process: libwv is old C code,
// and a file that crashes it must cost only this reading.
//
// Usage: quillary-word-reader <file>. Exit status 0 after the end record; 2 when libwv refuses
// the file (not a Word document, encrypted, unsupported version).

#include <sys/resource.h>
#include <wv.h>

#include <unicode/utf16.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
constexpr char endTag = 'E';

struct ChildState {
    std::string text;  // UTF-8 of the current run, not yet written
    bool inParagraph = false;
    bool hidden = false;
    bool pageBreakPending = false;
    int fieldDepth = 0;
    bool fieldInstruction = false;
};

void writeRecord(char tag, const std::string& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    unsigned char header[5] = {static_cast<unsigned char>(tag), static_cast<unsigned char>(size),
                               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size >> 16),
                               static_cast<unsigned char>(size >> 24)};
    std::fwrite(header, 1, sizeof header, stdout);
    std::fwrite(payload.data(), 1, payload.size(), stdout);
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
        case 0x0D:
        case 0x07:  // paragraph and cell marks: the paragraph ends through the element handler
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

int handleWordSpecialCharacter(wvParseStruct* ps, U16 character, CHP*) {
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
        default: break;  // pictures and drawn objects: no text
    }
    return 0;
}

int handleWordElement(wvParseStruct* ps, wvTag tag, void* properties, int) {
    auto& state = *static_cast<ChildState*>(ps->userData);
    switch (tag) {
        case PARABEGIN: {
            const PAP* pap = static_cast<const PAP*>(properties);
            std::string payload(3, '\0');
            payload[0] = static_cast<char>(pap->jc);
            // The built-in heading styles are style indices 1 to 9.
            payload[1] = static_cast<char>(pap->istd >= 1 && pap->istd <= 6 ? pap->istd : 0);
            payload[2] = static_cast<char>(state.pageBreakPending || pap->fPageBreakBefore ? 1 : 0);
            state.pageBreakPending = false;
            writeRecord(paragraphTag, payload);
            state.inParagraph = true;
            break;
        }
        case PARAEND:
            flushText(state);
            state.inParagraph = false;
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
    if (argc != 2) {
        std::fputs("usage: quillary-word-reader <file>\n", stderr);
        return 64;
    }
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
    const int status = wvInitParser(&ps, argv[1]);
    if (status != 0) return 2;  // not a Word document, or encrypted (bit 15)
    ChildState state;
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
