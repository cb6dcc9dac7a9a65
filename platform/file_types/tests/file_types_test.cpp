/*
 * Checks content sniffing, the extension tables and the MIME comparisons, mostly with tables of
 * inputs and expected answers. Heads are built as byte strings and passed through bytesOf, with
 * ftyp assembling the box of HEIF-family images; one test goes through real files in a temporary
 * folder. The cases include near misses such as cut signatures, foreign brands and unknown names,
 * where the answer must be empty.
 */
#include "platform/file_types/file_types.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>

#include "base/files.h"
#include "base/testing/temporary_folder.h"

namespace quillary {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The view borrows the string's memory, so the string must outlive its use.
ByteView bytesOf(std::string_view text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// An ISO base media "ftyp" box with a major brand and compatible brands.
std::string ftyp(std::string_view major, std::initializer_list<std::string_view> compatible) {
    // The four leading zeros hold the place of the box size, which is known only once the brands
    // are in.
    std::string box = "\0\0\0\0ftyp"s;
    box += major;
    // The minor version, which the sniffer skips.
    box += "\0\0\0\0"sv;
    for (std::string_view brand : compatible) box += brand;
    // Sets the lowest byte of the big-endian size, which is enough for boxes under 256 bytes.
    // ftyp("heic", {"mif1", "heic"}) makes 8 + 4 + 4 + 8 = 24.
    box[3] = static_cast<char>(box.size());
    // The start of a following box, outside the size just written, so the brand scan has bytes
    // after the box that it must not read as brands.
    return box + "\0\0\0\x20meta"s;
}

TEST(FileTypesTest, SignaturesTellEveryImageTypeAndContainer) {
    struct Case {
        std::string head;
        std::optional<SniffedType> expected;
    };
    // The s suffix keeps the zero bytes inside the heads. The JP2 head is split in two because the
    // f of "ftyp" is a hex digit and would otherwise be read as part of \x14. The BMP head is
    // exactly 18 bytes, the least that sniffContent accepts, with 0x28 = 40 as its info header
    // size.
    const Case cases[] = {
        {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, SniffedType::jpeg},
        {"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, SniffedType::png},
        {"GIF89a\x01\0\x01\0"s, SniffedType::gif},
        {"GIF87a"s, SniffedType::gif},
        {"II*\0\x08\0\0\0"s, SniffedType::tiff},
        {"MM\0*\0\0\0\x08"s, SniffedType::tiff},
        {"II+\0\x08\0\0\0"s, SniffedType::tiff},  // BigTIFF
        {"RIFF\x24\0\0\0WEBPVP8 "s, SniffedType::webp},
        {"RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
        {"BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0"s, SniffedType::bmp},
        {"BM but no header size"s, std::nullopt},
        {"8BPS\0\x01\0\0\0\0\0\0"s, SniffedType::psd},
        {ftyp("heic", {"mif1", "heic"}), SniffedType::heic},
        {ftyp("heix", {"mif1"}), SniffedType::heic},
        {ftyp("mif1", {"mif1", "heic"}), SniffedType::heif},
        {ftyp("mif1", {"mif1", "miaf"}), SniffedType::heif},
        {ftyp("avif", {"mif1", "avif"}), SniffedType::avif},
        {ftyp("mif1", {"mif1", "avif"}), SniffedType::avif},
        {ftyp("isom", {"isom", "mp41"}), std::nullopt},  // a video
        {"\0\0\0\x0CjP  \r\n\x87\n\0\0\0\x14"
         "ftypjp2 "s,
         SniffedType::jpeg2000},
        {"\xFF\x4F\xFF\x51\0\x2F"s, SniffedType::jpeg2000},
        {"\xFF\x0A\xFA\x7F"s, SniffedType::jpegXL},
        {"\0\0\0\x0CJXL \r\n\x87\n"s, SniffedType::jpegXL},
        {"%PDF-1.7\n"s, SniffedType::pdf},
        {"PK\x03\x04\x14\0"s, SniffedType::zip},
        {"PK\x05\x06\0\0"s, SniffedType::zip},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0"s, SniffedType::compoundFile},
        {"bplist00\xD1\x01\x02"s, SniffedType::propertyList},
        {""s, std::nullopt},
        {"\xFF\xD8"s, std::nullopt},  // cut before the third byte
        {"<html>"s, std::nullopt},
    };
    for (const Case& c : cases) {
        // Names the failing case with its bytes printed in readable form.
        SCOPED_TRACE(::testing::PrintToString(c.head));
        EXPECT_EQ(sniffContent(bytesOf(c.head)), c.expected);
    }
}

TEST(FileTypesTest, FilesAreSniffedFromTheirFirstBytes) {
    test_support::TemporaryFolder folder;
    folder.write("picture.jpg", "\x89PNG\r\n\x1A\n and the rest");
    folder.write("empty.png", "");
    EXPECT_EQ(sniffFile(folder.path() / "picture.jpg"), SniffedType::png);  // the content, not the name
    // An empty file can be opened and read, so it has no type rather than an error; the missing
    // one below throws.
    EXPECT_EQ(sniffFile(folder.path() / "empty.png"), std::nullopt);
    EXPECT_THROW(sniffFile(folder.path() / "missing.png"), std::filesystem::filesystem_error);
}

TEST(FileTypesTest, ExtensionsNameMIMETypesInAnyCase) {
    EXPECT_EQ(mimeTypeForExtension("JPG"), "image/jpeg");
    EXPECT_EQ(mimeTypeForExtension("Heic"), "image/heic");
    EXPECT_EQ(mimeTypeForExtension("key"), "application/vnd.apple.keynote");
    // ZIP is recognised as content, but the library's table has no such extension.
    EXPECT_EQ(mimeTypeForExtension("zip"), std::nullopt);
    EXPECT_EQ(mimeTypeForExtension(""), std::nullopt);
    std::set<std::string_view> extensions;
    for (const ExtensionType& entry : extensionTypes()) {
        // The second member is false when the extension was there already. A repeated row would be
        // unreachable, since the lookup stops at the first match.
        EXPECT_TRUE(extensions.insert(entry.extension).second) << entry.extension;
        EXPECT_NE(entry.mimeType.find('/'), std::string_view::npos) << entry.extension;
    }
}

TEST(FileTypesTest, KnownExtensionsCoverWhatBookFoldersHold) {
    // "c" is a mere beginning of "css", and "css " has a blank that is not trimmed; both must
    // miss. "xyz" sorts behind the last row and tests the end of the search.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"css", "text/css"},
        {"CSS", "text/css"},
        {"js", "application/javascript"},
        {"svg", "image/svg+xml"},
        {"woff2", "font/woff2"},
        {"otf", "font/otf"},
        {"ttf", "font/ttf"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"ncx", "application/x-dtbncx+xml"},
        {"opf", "application/oebps-package+xml"},
        {"xml", "application/xml"},
        // The library's own extensions answer as the importable list does.
        {"xhtml", "application/xhtml+xml"},
        {"Html", "text/html"},
        {"jpg", "image/jpeg"},
        {"txt", "text/plain"},
        {"xyz", std::nullopt},
        {"c", std::nullopt},
        {"", std::nullopt},
        {"css ", std::nullopt},
    };
    for (const auto& [extension, expected] : cases)
        EXPECT_EQ(mimeTypeForKnownExtension(extension), expected) << extension;
    // Guards the order of lookup: a book-folder row must not change the answer for an extension
    // that the library has.
    for (const ExtensionType& entry : extensionTypes())
        EXPECT_EQ(mimeTypeForKnownExtension(entry.extension), entry.mimeType) << entry.extension;
    // The importable list stays what the library opens.
    EXPECT_EQ(mimeTypeForExtension("css"), std::nullopt);
    // The count is part of the array's type, so adding a row means changing it in the header, in
    // the table and here.
    EXPECT_EQ(extensionTypes().size(), 38u);
}

TEST(FileTypesTest, ContentConformsToWhatItsExtensionNames) {
    EXPECT_TRUE(conformsTo(SniffedType::jpeg, "image/jpeg"));
    EXPECT_FALSE(conformsTo(SniffedType::png, "image/jpeg"));
    EXPECT_TRUE(conformsTo(SniffedType::heif, "image/heic"));
    EXPECT_TRUE(conformsTo(SniffedType::heic, "image/heif"));
    EXPECT_FALSE(conformsTo(SniffedType::avif, "image/heif"));
    // Sniffing does not tell a bare codestream from a JP2 file, so this name has to be accepted
    // too.
    EXPECT_TRUE(conformsTo(SniffedType::jpeg2000, "image/x-jp2-codestream"));
    EXPECT_TRUE(conformsTo(SniffedType::zip, "application/octet-stream"));
    // jpeg and jpegXL are the first and last image types of the enum and pdf comes right after
    // them, so these loops check both ends of the range that isStillImage compares against.
    for (SniffedType type : {SniffedType::jpeg, SniffedType::jpegXL}) EXPECT_TRUE(isStillImage(type));
    for (SniffedType type : {SniffedType::pdf, SniffedType::zip}) EXPECT_FALSE(isStillImage(type));
}

TEST(FileTypesTest, ContentTypesOfExtensionsComeOnceEach) {
    const std::string_view extensions[] = {"htm", "html", "jpg", "JPEG", "zip", "heic", "heif"};
    // "htm" and "html" share one type, as do "jpg" and "JPEG", and the unknown "zip" drops out.
    // heic and heif stay separate here, although conformsTo accepts one for the other.
    EXPECT_EQ(contentTypesForExtensions(extensions),
              (std::vector<std::string_view>{"text/html", "image/jpeg", "image/heic", "image/heif"}));
}

TEST(FileTypesTest, MIMETypesNameTheirUsualExtension) {
    // The misses cover each way the search can fail: "" stops at the first row, "image/" at a
    // neighbour in the middle and "zzzz/zzzz" at the end.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"image/png", "png"},
        {"IMAGE/JPEG", "jpeg"},
        {"text/css; charset=utf-8", "css"},
        {" text/html ", "html"},
        {"application/javascript", "js"},
        {"text/javascript", "js"},
        {"font/woff2", "woff2"},
        {"image/svg+xml", "svg"},
        {"video/mp4", "mp4"},
        {"application/octet-stream", std::nullopt},
        {"application/x-unknown", std::nullopt},
        {"image/", std::nullopt},
        {"", std::nullopt},
        {"zzzz/zzzz", std::nullopt},
    };
    for (const auto& [type, expected] : cases) {
        const std::optional<std::string_view> found = preferredExtension(type);
        // Copies the view into an optional string, so that both sides have the same type and an
        // empty answer compares as empty.
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, expected) << type;
        // The same table tests the fallback: wherever no extension is expected, the answer must be
        // "bin".
        EXPECT_EQ(extensionOrBinary(type), expected.value_or("bin")) << type;
    }
}

}  // namespace
}  // namespace quillary
