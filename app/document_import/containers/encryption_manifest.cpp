#include "app/document_import/containers/encryption_manifest.h"

#include <algorithm>

#include "app/document_import/containers/publication_xml.h"
#include "app/document_import/import/import_failure.h"
#include "app/document_import/white_space.h"
#include "base/hex.h"
#include "base/sha1.h"
#include "platform/xml/xml_event_parser.h"

namespace quillary::document_import {

namespace {

constexpr std::string_view idpfObfuscation = "http://www.idpf.org/2008/embedding";
constexpr std::string_view adobeObfuscation = "http://ns.adobe.com/pdf/enc#RC";

// Keeps one open EncryptedData at a time in data_ and judges it when its end arrives, since
// algorithm and URI come from separate elements inside it.
class EncryptionCollector final : public XMLEventDelegate {
public:
    EncryptionManifest manifest;

    void startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) override {
        const std::string_view local = localName(name);
        ++depth_;
        // A key carried in the manifest is a key for encrypted content.
        if (local == "EncryptedKey") manifest.encryptsContent = true;
        if (local == "EncryptedData" && !data_) {
            // The depth is kept so that endElement can tell this element's end from that of a
            // nested one. An EncryptedData inside it finds data_ set and does not replace it.
            data_ = Data{depth_, std::nullopt, std::nullopt};
            return;
        }
        // With EncryptedData at depth 2, its own EncryptionMethod is at depth 3 and is taken; one
        // inside KeyInfo and EncryptedKey is at depth 5 and is passed over.
        if (!data_) return;
        // The data's own method, not that of a key inside it.
        if (local == "EncryptionMethod" && depth_ == data_->depth + 1 && !data_->algorithm)
            data_->algorithm = std::string(attributes.value("Algorithm").value_or(""));
        if (local == "CipherReference" && !data_->uri) {
            if (std::optional<std::string_view> uri = attributes.value("URI")) data_->uri = std::string(*uri);
        }
    }

    void endElement(XMLEventParser&, std::string_view) override {
        if (data_ && depth_ == data_->depth) {
            // A missing algorithm becomes an empty text, which matches neither constant and so
            // counts as encrypted content.
            const std::string algorithm = std::string(trimmedWhiteSpace(data_->algorithm.value_or("")));
            if (algorithm == idpfObfuscation || algorithm == adobeObfuscation) {
                // Nothing named, nothing to read back.
                if (data_->uri) {
                    manifest.obfuscated.emplace_back(std::move(*data_->uri), algorithm == idpfObfuscation
                                                                                 ? FontObfuscation::idpf
                                                                                 : FontObfuscation::adobe);
                }
            } else {
                manifest.encryptsContent = true;
            }
            data_.reset();
        }
        --depth_;
    }

private:
    struct Data {
        int depth = 0;
        std::optional<std::string> algorithm;
        std::optional<std::string> uri;
    };
    int depth_ = 0;
    std::optional<Data> data_;
};

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The 16 bytes of a UUID written as hexadecimal digits, with or without "urn:uuid:", hyphens
// and braces.
std::optional<std::array<std::uint8_t, 16>> uuidBytes(std::string_view text) {
    text = trimmedWhiteSpace(text);
    constexpr std::string_view prefix = "urn:uuid:";
    // The size is checked first because std::equal reads as many characters of `text` as the
    // prefix has. Letters of `text` are lowered, so "URN:UUID:" is accepted too.
    if (text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
        }))
        text.remove_prefix(prefix.size());
    std::string digits;
    for (const char c : text) {
        if (c == '-' || c == '{' || c == '}') continue;
        if (hex::digitValue(c) < 0) return std::nullopt;
        digits += c;
    }
    // Hyphens and braces were skipped wherever they stood, so the digit count alone decides: 32
    // digits for 16 bytes. Each pair gives one byte, "3f" being 3 * 16 + 15 = 63.
    if (digits.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
        bytes[index] =
            static_cast<std::uint8_t>(hex::digitValue(digits[2 * index]) * 16 + hex::digitValue(digits[2 * index + 1]));
    }
    return bytes;
}

}  // namespace

EncryptionManifest readEncryptionManifest(ByteView document) {
    EncryptionCollector collector;
    XMLEventParser parser(document);
    if (!parser.parse(collector)) throw ImportFailure::invalidArchive();
    return std::move(collector.manifest);
}

ObfuscationKeys obfuscationKeys(const PublicationXML& package) {
    ObfuscationKeys keys;
    std::string identifier = package.uniqueIdentifier().value_or("");
    std::erase_if(identifier, isXMLSpace);
    keys.idpf = sha1Digest(asBytes(identifier));

    std::vector<std::string> candidates;
    if (std::optional<std::string> unique = package.uniqueIdentifier()) candidates.push_back(std::move(*unique));
    for (const PublicationXML::MetadataEntry& entry : package.identifiers) candidates.push_back(entry.text);
    for (const std::string& candidate : candidates) {
        // The assignment also clears the key for a candidate that is no UUID, so adobe is empty
        // after the loop when none fits.
        if ((keys.adobe = uuidBytes(candidate))) break;
    }
    return keys;
}

void deobfuscateFont(Bytes& font, FontObfuscation algorithm, const ObfuscationKeys& keys) {
    const std::uint8_t* key = nullptr;
    std::size_t keyLength = 0;
    std::size_t covered = 0;
    if (algorithm == FontObfuscation::idpf) {
        key = keys.idpf.data();
        keyLength = keys.idpf.size();
        covered = 1'040;
    } else {
        if (!keys.adobe) return;
        key = keys.adobe->data();
        keyLength = keys.adobe->size();
        covered = 1'024;
    }
    covered = std::min(covered, font.size());
    for (std::size_t index = 0; index < covered; ++index) font[index] ^= key[index % keyLength];
}

}  // namespace quillary::document_import
