#include "presentation/slide_core/package_format.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"
#include "presentation/slide_core/opc/opc_package.h"
#include "presentation/slide_core/zip/package_archive.h"

namespace quillary::slides {

namespace {

constexpr std::array<std::uint8_t, 8> kOLESignature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::string_view kODPMediaType = "application/vnd.oasis.opendocument.presentation";

bool startsWith(const SharedBytes& data, std::span<const std::uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

PresentationFormat detectPackageFormat(const SharedBytes& data, const PackageLimits& limits) {
    if (startsWith(data, kOLESignature)) throw SlideError::unsupportedContainer("OLE: 旧PPTまたは暗号化Office");
    constexpr std::array<std::uint8_t, 2> kZIPSignature{'P', 'K'};
    if (!startsWith(data, kZIPSignature)) throw SlideError::unknownFormat();

    const PackageArchive archive(data, limits);
    if (const PackageArchive::Entry* mimetype = archive.entry("mimetype")) {
        // Only an entry declaring the media type's exact length can hold it; that one is read and
        // verified whole. Of any other only as much is inflated as the comparison could use, so
        // that a broken start still fails the package but a huge entry costs nothing.
        if (static_cast<std::uint64_t>(mimetype->expandedSize) == kODPMediaType.size()) {
            const Bytes bytes = archive.readPart("mimetype");
            const std::string_view text = asText(bytes);
            if (utf8::isValid(text) && text == kODPMediaType) return PresentationFormat::odp;
        } else {
            archive.readPrefix("mimetype", kODPMediaType.size() + 1);
        }
    }
    if (archive.contains("[Content_Types].xml")) return OPCPackage(data, limits).format();
    throw SlideError::unknownFormat();
}

}  // namespace quillary::slides
