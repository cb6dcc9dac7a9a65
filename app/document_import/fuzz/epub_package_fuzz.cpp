// The EPUB package facts and the encryption manifest on arbitrary bytes, each read as both
// documents: a package that reads gives its title and creators as one line of text, a spine
// whose every item is read through a chain that ends, and page boxes within their bounds; a
// manifest that reads names its obfuscated fonts, and reading a font back twice gives it as it
// was, past the obfuscated start untouched. What does not read fails with ImportFailure alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/document_import/containers/encryption_manifest.h"
#include "app/document_import/containers/publication_xml.h"
#include "app/document_import/import/import_failure.h"
#include "base/testing/fuzzing.h"
#include "base/utf8.h"

namespace {

using namespace quillary;
using namespace quillary::document_import;

// One line of shown text: valid UTF-8, no line break or tab, no run of spaces, no space at an end.
void checkShownText(const std::string& text) {
    QUILLARY_FUZZ_CHECK(utf8::isValid(text));
    QUILLARY_FUZZ_CHECK(text.find_first_of("\t\r\n") == std::string::npos);
    QUILLARY_FUZZ_CHECK(text.find("  ") == std::string::npos);
    QUILLARY_FUZZ_CHECK(text.empty() || (text.front() != ' ' && text.back() != ' '));
}

void checkPackage(const PublicationXML& package) {
    checkShownText(package.bookTitle());
    checkShownText(package.bookAuthor());
    for (const std::string& idref : package.spine) {
        const std::optional<PublicationXML::SpineDocument> document = package.spineDocument(idref);
        if (document && !document->isImage && !package.manifest.contains(idref)) {
            // Found on the chain: an item of a chapter's media type with that href.
            bool found = false;
            for (const auto& [id, item] : package.items)
                found = found || (item.href == document->href && isChapterMediaType(item.mediaType));
            QUILLARY_FUZZ_CHECK(found);
        }
        if (const std::optional<catalog::FixedPageLayout> layout = package.pageLayout(std::nullopt, idref)) {
            QUILLARY_FUZZ_CHECK(layout->width > 0 && layout->width <= 100'000);
            QUILLARY_FUZZ_CHECK(layout->height > 0 && layout->height <= 100'000);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const ByteView data(bytes, size);
    std::optional<PublicationXML> package;
    try {
        package = parsePublicationXML(data);
    } catch (const ImportFailure& failure) {
        QUILLARY_FUZZ_CHECK(failure.kind() == ImportFailure::Kind::invalidArchive);
    }
    if (package) checkPackage(*package);

    try {
        const EncryptionManifest manifest = readEncryptionManifest(data);
        for (const auto& [uri, algorithm] : manifest.obfuscated) QUILLARY_FUZZ_CHECK(utf8::isValid(uri));
    } catch (const ImportFailure& failure) {
        QUILLARY_FUZZ_CHECK(failure.kind() == ImportFailure::Kind::invalidArchive);
    }

    // The input as a font, read back with the keys of the input as a package (or of none).
    const ObfuscationKeys keys = package ? obfuscationKeys(*package) : ObfuscationKeys{};
    for (const FontObfuscation algorithm : {FontObfuscation::idpf, FontObfuscation::adobe}) {
        Bytes font(data.begin(), data.end());
        deobfuscateFont(font, algorithm, keys);
        const std::size_t covered = algorithm == FontObfuscation::idpf ? 1'040 : 1'024;
        for (std::size_t at = covered; at < font.size(); ++at) QUILLARY_FUZZ_CHECK(font[at] == data[at]);
        deobfuscateFont(font, algorithm, keys);
        QUILLARY_FUZZ_CHECK(font == Bytes(data.begin(), data.end()));
    }
    return 0;
}
