#pragma once

// The encryption manifest of an EPUB container (META-INF/encryption.xml): which entries are
// encrypted, and how. Font obfuscation, the IDPF's and the older one of Adobe, only scrambles the
// start of a font file with a key any reader makes from the package's identifier, so that the
// font is not lifted out of the book as it is; every other algorithm needs a key this program does
// not have.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace quillary::document_import {

class PublicationXML;

enum class FontObfuscation {
    idpf,   // http://www.idpf.org/2008/embedding
    adobe,  // http://ns.adobe.com/pdf/enc#RC
};

struct EncryptionManifest {
    // The obfuscated resources: the URI of each as written (relative to the container's root,
    // percent-encoded), with its algorithm, in document order.
    std::vector<std::pair<std::string, FontObfuscation>> obfuscated;
    // Something is encrypted with another algorithm (or with none named), or a key is carried.
    bool encryptsContent = false;

    friend bool operator==(const EncryptionManifest&, const EncryptionManifest&) = default;
};

// Reads an encryption manifest; elements are matched by local name, whatever their prefixes.
// Fails with ImportFailure::invalidArchive when the document does not parse.
EncryptionManifest readEncryptionManifest(ByteView document);

// The keys of both obfuscations for one package.
struct ObfuscationKeys {
    // The SHA-1 of the unique identifier with its spaces, tabs and line breaks removed.
    std::array<std::uint8_t, 20> idpf{};
    // The 16 bytes of the first identifier that is a UUID (the unique one first, "urn:uuid:"
    // and hyphens allowed); nothing when none is.
    std::optional<std::array<std::uint8_t, 16>> adobe;

    friend bool operator==(const ObfuscationKeys&, const ObfuscationKeys&) = default;
};

ObfuscationKeys obfuscationKeys(const PublicationXML& package);

// Undoes the obfuscation of a font in place (doing it again obfuscates: it is an exclusive or of
// the start of the file with the key): the first 1,040 bytes with the IDPF key, the first 1,024
// with Adobe's. Without an Adobe key the bytes stay as they are.
void deobfuscateFont(Bytes& font, FontObfuscation algorithm, const ObfuscationKeys& keys);

}  // namespace quillary::document_import
