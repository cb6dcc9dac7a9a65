/*
 * Tells a file's type from its first bytes and maps types and extensions to MIME names through
 * constant tables. sniffFile reads up to sniffLength bytes and hands them to sniffContent, which
 * tries the signatures in turn and leaves HEIF-family images to isoImageType. Extension lookups
 * fold ASCII case first, then search the library's table and, for known extensions, the
 * book-folder table as well. conformsTo joins the two sides by comparing the MIME name of the
 * sniffed content with an expected one. The tables are constant, so the string views returned from
 * them stay valid for the whole run.
 */
#include "platform/file_types/file_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

namespace quillary {

namespace fs = std::filesystem;

namespace {

// The length check comes first, so short data gives false and is not read past its end. Characters
// are compared as unsigned bytes because plain char may be signed, and '\xFF' would then be -1 and
// differ from 255.
bool startsWith(ByteView data, std::string_view signature, std::size_t offset = 0) {
    if (data.size() < offset + signature.size()) return false;
    return std::equal(signature.begin(), signature.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

using namespace std::string_view_literals;

// The ISO base media file of a HEIF-family image: "ftyp", its major brand, then compatible ones.
std::optional<SniffedType> isoImageType(ByteView data) {
    // A match at offset 4 proves that at least 8 bytes are there, so the four size bytes below can
    // be read without another check.
    if (!startsWith(data, "ftyp", 4)) return std::nullopt;
    // The box size is big-endian: bytes 00 00 00 18 give 24.
    const std::size_t boxSize =
        (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) | (std::size_t{data[2]} << 8) | data[3];
    // Does no bounds check: the caller must make sure that offset + 4 lies within the data.
    auto brandAt = [&](std::size_t offset) {
        return std::string_view(reinterpret_cast<const char*>(&data[offset]), 4);
    };
    // Knows the brands that name a codec. General brands such as mif1 give nothing here, and heif
    // is decided further down.
    auto typeOf = [](std::string_view brand) -> std::optional<SniffedType> {
        for (std::string_view heic : {"heic"sv, "heix"sv, "heim"sv, "heis"sv, "hevc"sv, "hevx"sv}) {
            if (brand == heic) return SniffedType::heic;
        }
        if (brand == "avif" || brand == "avis") return SniffedType::avif;
        return std::nullopt;
    };
    if (data.size() < 12) return std::nullopt;
    // A specific major brand settles the type without a look at the compatible ones.
    if (std::optional<SniffedType> major = typeOf(brandAt(8))) return major;
    // Other users of the same container, such as a video with the major brand isom, end here as
    // unknown.
    if (brandAt(8) != "mif1" && brandAt(8) != "msf1") return std::nullopt;
    // A general HEIF brand: an AV1 image when only AVIF is named among the compatible brands.
    bool avif = false;
    // The size comes from the file and may exceed the bytes at hand, so the scan stops at
    // whichever ends first.
    const std::size_t end = std::min(boxSize, data.size());
    // Compatible brands start after the 8-byte box header, the major brand and the 4-byte minor
    // version. A box of 24 bytes has two, at 16 and 20; one below 20 has none and ends as heif.
    for (std::size_t offset = 16; offset + 4 <= end; offset += 4) {
        const std::optional<SniffedType> compatible = typeOf(brandAt(offset));
        // One HEVC brand decides at once, even after an AVIF one: mif1 with avif and heic is heif.
        // The avif flag counts only when the loop runs to its end.
        if (compatible == SniffedType::heic) return SniffedType::heif;
        if (compatible == SniffedType::avif) avif = true;
    }
    return avif ? SniffedType::avif : SniffedType::heif;
}

struct TypeName {
    SniffedType type;
    std::string_view mime;
};

// A SniffedType without a row here would be reported as application/octet-stream by mimeType.
constexpr TypeName typeNames[] = {
    {SniffedType::jpeg, "image/jpeg"},
    {SniffedType::png, "image/png"},
    {SniffedType::gif, "image/gif"},
    {SniffedType::tiff, "image/tiff"},
    {SniffedType::webp, "image/webp"},
    {SniffedType::bmp, "image/bmp"},
    {SniffedType::psd, "image/vnd.adobe.photoshop"},
    {SniffedType::heic, "image/heic"},
    {SniffedType::heif, "image/heif"},
    {SniffedType::avif, "image/avif"},
    {SniffedType::jpeg2000, "image/jp2"},
    {SniffedType::jpegXL, "image/jxl"},
    {SniffedType::pdf, "application/pdf"},
    {SniffedType::zip, "application/zip"},
    {SniffedType::compoundFile, "application/x-ole-storage"},
    {SniffedType::propertyList, "application/x-bplist"},
};

// In the order of the library's extension list; names as the shared MIME database has them, and
// IANA's where it has none of its own (text, mdown, rft and webarchive are no globs there).
constexpr std::array<ExtensionType, 38> extensionTable = {{
    {"pdf", "application/pdf"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xhtml", "application/xhtml+xml"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"md", "text/markdown"},
    {"markdown", "text/markdown"},
    {"mdown", "text/markdown"},
    {"rtf", "application/rtf"},
    {"rft", "application/rtf"},
    {"epub", "application/epub+zip"},
    {"cbz", "application/vnd.comicbook+zip"},
    {"webarchive", "application/x-webarchive"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"pages", "application/vnd.apple.pages"},
    {"numbers", "application/vnd.apple.numbers"},
    {"key", "application/vnd.apple.keynote"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"avif", "image/avif"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"jp2", "image/jp2"},
    {"j2k", "image/x-jp2-codestream"},
    {"jxl", "image/jxl"},
}};

// The other files of book folders, sorted by extension for binary search; names as the shared
// MIME database has them, and IANA's or the publication formats' where it has none.
constexpr std::array<ExtensionType, 35> bookFolderTable = {{
    {"aac", "audio/aac"},
    {"css", "text/css"},
    {"eot", "application/vnd.ms-fontobject"},
    {"flac", "audio/flac"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"mjs", "application/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"ncx", "application/x-dtbncx+xml"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opf", "application/oebps-package+xml"},
    {"opus", "audio/ogg"},
    {"otf", "font/otf"},
    {"smil", "application/smil+xml"},
    {"svg", "image/svg+xml"},
    {"ttc", "font/collection"},
    {"ttf", "font/ttf"},
    {"vtt", "text/vtt"},
    {"wav", "audio/x-wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xht", "application/xhtml+xml"},
    {"xml", "application/xml"},
    {"xpgt", "application/vnd.adobe-page-template+xml"},
}};

// The binary search needs this order. A row in the wrong place stops the build instead of making
// lookups miss.
static_assert(std::is_sorted(bookFolderTable.begin(), bookFolderTable.end(),
                             [](const ExtensionType& a, const ExtensionType& b) { return a.extension < b.extension; }));

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale.
std::string lowerCaseExtension(std::string_view extension) {
    std::string lowered(extension);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

}  // namespace

// Cutting the input to sniffLength gives the same answer whether a caller passes the head or the
// whole file.
std::optional<SniffedType> sniffContent(ByteView head) {
    const ByteView data = head.subspan(0, std::min(head.size(), sniffLength));
    if (startsWith(data, "\xFF\xD8\xFF")) return SniffedType::jpeg;
    if (startsWith(data, "\x89PNG\r\n\x1A\n")) return SniffedType::png;
    if (startsWith(data, "GIF87a") || startsWith(data, "GIF89a")) return SniffedType::gif;
    // Both byte orders, in classic TIFF and BigTIFF. The sv suffix keeps the zero bytes: a plain
    // literal would end at the first one, and "MM\0*" would match anything starting with "MM".
    for (std::string_view tiff : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv}) {
        if (startsWith(data, tiff)) return SniffedType::tiff;
    }
    // Bytes 4 to 7 hold a length and are skipped. RIFF alone is not enough, since WAVE audio
    // starts with it too.
    if (startsWith(data, "RIFF") && startsWith(data, "WEBP", 8)) return SniffedType::webp;
    // The file header, then the size of an info header of a known kind (12 to 124 bytes).
    if (startsWith(data, "BM") && data.size() >= 18) {
        // "BM" may also begin ordinary text, so the little-endian number after the 14-byte file
        // header must fit as well: 28 00 00 00 gives 40, which is accepted. The 18 bytes required
        // above are those 14 and these 4.
        const std::uint32_t info = data[14] | (data[15] << 8) | (data[16] << 16) | (std::uint32_t{data[17]} << 24);
        if (info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 ||
            info == 124) {
            return SniffedType::bmp;
        }
    }
    if (startsWith(data, "8BPS\0\x01"sv) || startsWith(data, "8BPS\0\x02"sv)) return SniffedType::psd;
    // Needs "ftyp" at offset 4. A JP2 file has "jP  " there in its first box, so it passes on to
    // the next check.
    if (std::optional<SniffedType> iso = isoImageType(data)) return iso;
    // The boxed JP2 file and the bare codestream give the same type; conformsTo makes up for the
    // lost difference.
    if (startsWith(data, "\0\0\0\x0CjP  \r\n\x87\n"sv) || startsWith(data, "\xFF\x4F\xFF\x51")) {
        return SniffedType::jpeg2000;
    }
    if (startsWith(data, "\xFF\x0A") || startsWith(data, "\0\0\0\x0CJXL \r\n\x87\n"sv)) return SniffedType::jpegXL;
    if (startsWith(data, "%PDF-")) return SniffedType::pdf;
    // The second signature is the end record, with which an archive without entries begins.
    // Formats built on ZIP, such as EPUB and DOCX, also come out as zip.
    if (startsWith(data, "PK\x03\x04") || startsWith(data, "PK\x05\x06")) return SniffedType::zip;
    if (startsWith(data, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return SniffedType::compoundFile;
    if (startsWith(data, "bplist0")) return SniffedType::propertyList;
    return std::nullopt;
}

std::optional<SniffedType> sniffFile(const fs::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw fs::filesystem_error("The file could not be opened", file,
                                   std::error_code(errno, std::generic_category()));
    }
    std::array<std::uint8_t, sniffLength> head{};
    std::size_t filled = 0;
    // One read may deliver fewer bytes than asked for, so reading goes on until the buffer is full
    // or the file ends.
    while (filled < head.size()) {
        const ssize_t count = ::read(descriptor, head.data() + filled, head.size() - filled);
        // A signal interrupted the call before any data came; this is no failure, so the read is
        // repeated.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            // Saved before close, which may overwrite errno.
            const int error = errno;
            ::close(descriptor);
            throw fs::filesystem_error("The file could not be read", file,
                                       std::error_code(error, std::generic_category()));
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    // Passes on just the bytes read, so the zeros left in the buffer are not taken for content. An
    // empty file gives nothing.
    return sniffContent(ByteView(head.data(), filled));
}

// Relies on the order of the enum: image types stand before pdf, with jpegXL last. A new image
// type must go before jpegXL, or this comparison must change.
bool isStillImage(SniffedType type) { return type <= SniffedType::jpegXL; }

std::string_view mimeType(SniffedType type) {
    for (const TypeName& name : typeNames) {
        if (name.type == type) return name.mime;
    }
    return "application/octet-stream";
}

const std::array<ExtensionType, 38>& extensionTypes() { return extensionTable; }

std::optional<std::string_view> mimeTypeForExtension(std::string_view extension) {
    const std::string lowered = lowerCaseExtension(extension);
    // This table is in list order, not sorted, so it is searched from the front; a binary search
    // would miss entries.
    for (const ExtensionType& entry : extensionTable) {
        if (entry.extension == lowered) return entry.mimeType;
    }
    return std::nullopt;
}

std::optional<std::string_view> mimeTypeForKnownExtension(std::string_view extension) {
    // The library's table is asked first, so its answer wins if an extension is ever in both.
    if (std::optional<std::string_view> library = mimeTypeForExtension(extension)) return library;
    const std::string lowered = lowerCaseExtension(extension);
    auto found =
        std::lower_bound(bookFolderTable.begin(), bookFolderTable.end(), lowered,
                         [](const ExtensionType& entry, const std::string& key) { return entry.extension < key; });
    // lower_bound finds the first entry not less than the key, which may be another one: "c" lands
    // on "css". "xyz" sorts after the last row and lands on the end, which must be tested before
    // it is dereferenced.
    if (found == bookFolderTable.end() || found->extension != lowered) return std::nullopt;
    return found->mimeType;
}

bool conformsTo(SniffedType content, std::string_view expected) {
    if (expected == "application/octet-stream") return true;
    const std::string_view actual = mimeType(content);
    if (actual == expected) return true;
    auto heifFamily = [](std::string_view mime) { return mime == "image/heic" || mime == "image/heif"; };
    // AVIF stays outside this family, although isoImageType reads the same container for it.
    if (heifFamily(actual) && heifFamily(expected)) return true;
    // A bare JPEG 2000 codestream and the JP2 file around one are the same pictures.
    return content == SniffedType::jpeg2000 && expected == "image/x-jp2-codestream";
}

std::vector<std::string_view> contentTypesForExtensions(std::span<const std::string_view> extensions) {
    std::vector<std::string_view> types;
    for (std::string_view extension : extensions) {
        // Asks the library's table alone, so "css" is left out although mimeTypeForKnownExtension
        // has a type for it.
        const std::optional<std::string_view> type = mimeTypeForExtension(extension);
        if (type && std::find(types.begin(), types.end(), *type) == types.end()) types.push_back(*type);
    }
    return types;
}

}  // namespace quillary
