#include "app/document_import/containers/encryption_manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/document_import/containers/publication_xml.h"
#include "app/document_import/import/import_failure.h"

namespace quillary::document_import {
namespace encryption_manifest_test {
namespace {

using Obfuscated = std::vector<std::pair<std::string, FontObfuscation>>;

EncryptionManifest read(std::string_view document) { return readEncryptionManifest(asBytes(document)); }

// `inside` lands between the method and the cipher data, where a KeyInfo element can carry a
// second EncryptionMethod.
std::string data(std::string_view algorithm, std::string_view uri, std::string_view inside = {}) {
    return R"(<EncryptedData xmlns="http://www.w3.org/2001/04/xmlenc#"><EncryptionMethod Algorithm=")" +
           std::string(algorithm) + "\"/>" + std::string(inside) + R"(<CipherData><CipherReference URI=")" +
           std::string(uri) + "\"/></CipherData></EncryptedData>";
}

std::string manifest(const std::string& body) {
    return R"(<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)" + body +
           "</encryption>";
}

constexpr const char* idpf = "http://www.idpf.org/2008/embedding";
constexpr const char* adobe = "http://ns.adobe.com/pdf/enc#RC";
constexpr const char* aes = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";

TEST(EncryptionManifestTest, ObfuscationIsToldFromEncryption) {
    // URIs are expected as the manifest writes them: a%20b.otf stays undecoded, and document order
    // is kept.
    struct Case {
        const char* label;
        std::string document;
        Obfuscated obfuscated;
        bool encryptsContent;
    };
    const std::vector<Case> cases{
        {"both obfuscations, in order",
         manifest(data(idpf, "EPUB/a%20b.otf") + data(adobe, "EPUB/c.ttf")),
         {{"EPUB/a%20b.otf", FontObfuscation::idpf}, {"EPUB/c.ttf", FontObfuscation::adobe}},
         false},
        {"prefixed elements and a spaced algorithm",
         R"(<encryption xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod )"
         R"(Algorithm=" http://www.idpf.org/2008/embedding "/><enc:CipherData><enc:CipherReference URI="f.woff"/>)"
         R"(</enc:CipherData></enc:EncryptedData></encryption>)",
         {{"f.woff", FontObfuscation::idpf}},
         false},
        {"nothing listed", "<encryption/>", {}, false},
        {"obfuscation naming no resource",
         manifest(R"(<EncryptedData><EncryptionMethod Algorithm=")" + std::string(idpf) + R"("/></EncryptedData>)"),
         {},
         false},
        {"a real cipher beside obfuscated fonts",
         manifest(data(idpf, "f.otf") + data(aes, "OEBPS/ch1.xhtml")),
         {{"f.otf", FontObfuscation::idpf}},
         true},
        {"no method named",
         manifest(R"(<EncryptedData><CipherData><CipherReference URI="x"/></CipherData></EncryptedData>)"),
         {},
         true},
        {"a method in a key is not the data's",
         manifest(
             data(idpf, "f.otf",
                  R"(<KeyInfo><EncryptedKey><EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#rsa-1_5"/>)"
                  R"(</EncryptedKey></KeyInfo>)")),
         {{"f.otf", FontObfuscation::idpf}},
         true},
        {"a key alone", manifest(R"(<EncryptedKey Id="k"/>)"), {}, true},
        {"an algorithm in capitals is another one",
         manifest(data("HTTP://WWW.IDPF.ORG/2008/EMBEDDING", "f.otf")),
         {},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        // The local name hides the helper read() above, so the full function name is needed here.
        const EncryptionManifest read = readEncryptionManifest(asBytes(test.document));
        EXPECT_EQ(read.obfuscated, test.obfuscated);
        EXPECT_EQ(read.encryptsContent, test.encryptsContent);
    }
}

TEST(EncryptionManifestTest, AManifestThatDoesNotParseIsADamagedBook) {
    // An empty text, an unclosed root and a mismatched end tag are parse errors, unlike an empty
    // encryption element, which is valid and lists nothing.
    for (const char* broken : {"", "<encryption>", "<encryption><EncryptedData></encryption>"}) {
        try {
            read(broken);
            ADD_FAILURE() << broken;
        } catch (const ImportFailure& failure) {
            EXPECT_EQ(failure.kind(), ImportFailure::Kind::invalidArchive) << broken;
        }
    }
}

// The dc prefix has to be bound for the document to parse; its namespace name is just "d", so
// identifiers must be found without the usual Dublin Core name.
PublicationXML packageWith(const std::string& identifiers, const std::string& unique = "id") {
    return parsePublicationXML(asBytes(R"(<package unique-identifier=")" + unique + R"("><metadata xmlns:dc="d">)" +
                                       identifiers + "</metadata></package>"));
}

// The SHA-1 of "urn:uuid:a1b2c3d4-0000-4000-8000-00000000cafe", as sha1sum gives it.
constexpr std::array<std::uint8_t, 20> uuidSHA1{0xc1, 0xd4, 0xe7, 0xc0, 0x40, 0xca, 0xc9, 0x52, 0xa5, 0xdb,
                                                0xdd, 0xee, 0x43, 0xab, 0x5d, 0xe0, 0xfc, 0xdd, 0xf7, 0x0b};
constexpr std::array<std::uint8_t, 16> uuid{0xa1, 0xb2, 0xc3, 0xd4, 0x00, 0x00, 0x40, 0x00,
                                            0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xca, 0xfe};

// The ISBN comes first but has another id, so the key must follow the package's unique-identifier
// attribute and not document order.
TEST(EncryptionManifestTest, KeysComeFromThePackageIdentifiers) {
    // The unique identifier, white space removed, for both.
    const ObfuscationKeys keys = obfuscationKeys(
        packageWith(R"(<dc:identifier id="isbn">urn:isbn:9780000000000</dc:identifier>)"
                    "<dc:identifier id=\"id\">\n  urn:uuid:a1b2c3d4-0000-4000-8000-00000000cafe\t</dc:identifier>"));
    EXPECT_EQ(keys.idpf, uuidSHA1);
    EXPECT_EQ(keys.adobe, uuid);

    // Adobe's key from the first identifier that is a UUID, braces, capitals and all; none
    // without one.
    const ObfuscationKeys other = obfuscationKeys(packageWith(
        R"(<dc:identifier id="id">book-1</dc:identifier><dc:identifier>{A1B2C3D4-0000-4000-8000-00000000CAFE}</dc:identifier>)"));
    // book-1 is the unique identifier but no UUID, so this key comes from the second element,
    // while the other key is made from book-1.
    EXPECT_EQ(other.adobe, uuid);
    EXPECT_NE(other.idpf, uuidSHA1);
    // The urn:uuid: prefix alone isn't enough: eight hex digits give 4 bytes, not 16.
    EXPECT_EQ(obfuscationKeys(packageWith(R"(<dc:identifier id="id">urn:uuid:a1b2c3d4</dc:identifier>)")).adobe,
              std::nullopt);
}

TEST(EncryptionManifestTest, ObfuscationCoversTheStartOfTheFontOnly) {
    ObfuscationKeys keys;
    keys.idpf = uuidSHA1;
    keys.adobe = uuid;
    Bytes font(2'000);
    // The bytes run 0, 7, 14 and so on, wrapping at 256, so neighbours differ and a shifted
    // position shows up.
    for (std::size_t index = 0; index < font.size(); ++index) font[index] = static_cast<std::uint8_t>(index * 7);
    const Bytes original = font;

    Bytes idpfFont = font;
    deobfuscateFont(idpfFont, FontObfuscation::idpf, keys);
    EXPECT_EQ(idpfFont[0], original[0] ^ 0xc1);
    EXPECT_EQ(idpfFont[20], original[20] ^ 0xc1);  // the key again
    // This is the last covered byte: 1,040 is 52 rounds of the 20-byte key, and 1,039 % 20 = 19
    // picks 0x0b.
    EXPECT_EQ(idpfFont[1'039], original[1'039] ^ uuidSHA1[1'039 % 20]);
    EXPECT_TRUE(std::equal(idpfFont.begin() + 1'040, idpfFont.end(), original.begin() + 1'040));
    // XOR undoes itself, so a second pass with the same key must restore the font.
    deobfuscateFont(idpfFont, FontObfuscation::idpf, keys);
    EXPECT_EQ(idpfFont, original);

    Bytes adobeFont = font;
    deobfuscateFont(adobeFont, FontObfuscation::adobe, keys);
    // Here 64 rounds of 16 bytes cover 1,024: index 1,023 takes key byte 15, 0xfe, and index 1,024
    // is untouched.
    EXPECT_EQ(adobeFont[1'023], original[1'023] ^ uuid[1'023 % 16]);
    EXPECT_EQ(adobeFont[1'024], original[1'024]);

    // A font shorter than the covered part, and an Adobe font without a key.
    Bytes small{1, 2, 3};
    deobfuscateFont(small, FontObfuscation::idpf, keys);
    EXPECT_EQ(small, (Bytes{1 ^ 0xc1, 2 ^ 0xd4, 3 ^ 0xe7}));
    keys.adobe.reset();
    Bytes kept = original;
    // Without the key the bytes stay as they are, and no exception is expected.
    deobfuscateFont(kept, FontObfuscation::adobe, keys);
    EXPECT_EQ(kept, original);
}

}  // namespace
}  // namespace encryption_manifest_test
}  // namespace quillary::document_import
