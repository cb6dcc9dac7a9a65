// The two policies of the shared expat set-up, side by side on the same documents.

#include "platform/xml/expat_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillary::expat_setup_test {
namespace {

using expat::ExpatPolicy;

// A client that records what the parse met: element names as reported, text, refusals.
struct RecordingClient final : expat::ExpatClient {
    // XML_FALSE makes the stop final: XML_Parse fails and expat goes on to no later declaration,
    // so refusals stays at 1 however many the document holds.
    void refuseDeclaration() noexcept override {
        ++refusals;
        XML_StopParser(parser, XML_FALSE);
    }

    // Must be set before the parse, since refuseDeclaration is not told which parser called it. Of
    // use only until parsedWith frees the parser.
    XML_Parser parser = nullptr;
    std::vector<std::string> names;
    std::string text;
    int refusals = 0;
};

// Goes through ExpatClient because makeParser stored the address of that base; only the second
// cast may turn it into the derived type.
RecordingClient& recorded(void* data) { return static_cast<RecordingClient&>(*static_cast<expat::ExpatClient*>(data)); }

struct Parsed {
    bool wellFormed = false;
    XML_Error error = XML_ERROR_NONE;
    RecordingClient client;
};

// Parses the whole document as one final chunk. The user data points into parsed, so the parse has
// to be over before parsed is returned, and the error code has to be read before the parser is
// freed.
Parsed parsedWith(const ExpatPolicy& policy, const std::string& document) {
    Parsed parsed;
    XML_Parser parser = expat::makeParser(policy, parsed.client);
    parsed.client.parser = parser;
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char* name, const XML_Char**) { recorded(data).names.emplace_back(name); },
        [](void*, const XML_Char*) {});
    // Expat may hand over one run of text in several pieces, without a terminator, so each piece
    // is appended by its length.
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        recorded(data).text.append(text, static_cast<std::size_t>(length));
    });
    parsed.wellFormed =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), XML_TRUE) == XML_STATUS_OK;
    parsed.error = XML_GetErrorCode(parser);
    XML_ParserFree(parser);
    return parsed;
}

const ExpatPolicy outside{ExpatPolicy::Declarations::boundedExpansion, ExpatPolicy::Names::asWritten};
const ExpatPolicy refusing{ExpatPolicy::Declarations::refused, ExpatPolicy::Names::namespaceTriplets};

TEST(ExpatSetup, DeclarationsExpandWithinBoundsOrAreRefused) {
    const std::string internal = "<!DOCTYPE r [<!ENTITY in \"inside\">]><r>&in;</r>";
    const Parsed expanded = parsedWith(outside, internal);
    EXPECT_TRUE(expanded.wellFormed);
    EXPECT_EQ(expanded.client.text, "inside");
    EXPECT_EQ(expanded.client.refusals, 0);
    // The DOCTYPE handler runs at the opening bracket, before the entity is declared, so there is
    // one refusal, not two, and the root element is never reached.
    const Parsed refused = parsedWith(refusing, internal);
    EXPECT_FALSE(refused.wellFormed);
    EXPECT_EQ(refused.client.refusals, 1);
    EXPECT_EQ(refused.client.text, "");

    // An external entity is never read: without a handler for it, its reference expands to nothing.
    const Parsed external =
        parsedWith(outside, "<!DOCTYPE r [<!ENTITY out SYSTEM \"file:///etc/hostname\">]><r>&out;</r>");
    EXPECT_TRUE(external.wellFormed);
    EXPECT_EQ(external.client.text, "");

    // Nested entities that would expand to 10^9 bytes stop at the amplification limit.
    std::string bomb = "<!DOCTYPE b [<!ENTITY e0 \"" + std::string(10, 'x') + "\">";
    // Each level repeats the one below it ten times: e0 is 10 bytes, e1 100, e2 1,000 and e8 10^9,
    // all from a document of about 500 bytes.
    for (int level = 1; level <= 8; ++level) {
        bomb += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy) bomb += "&e" + std::to_string(level - 1) + ";";
        bomb += "\">";
    }
    bomb += "]><b>&e8;</b>";
    const Parsed stopped = parsedWith(outside, bomb);
    EXPECT_FALSE(stopped.wellFormed);
    EXPECT_EQ(stopped.error, XML_ERROR_AMPLIFICATION_LIMIT_BREACH);
    // The limit applies from 8 MiB on, where the factor is already over 10,000; 100 MiB is a loose
    // upper bound.
    EXPECT_LT(stopped.client.text.size(), 100u << 20);
    EXPECT_EQ(parsedWith(refusing, bomb).client.refusals, 1);
}

TEST(ExpatSetup, NamesAsWrittenOrAsTriplets) {
    const std::string document = "<p:sld xmlns:p=\"urn:p\"><plain/></p:sld>";
    EXPECT_EQ(parsedWith(outside, document).client.names, (std::vector<std::string>{"p:sld", "plain"}));
    // The prefixed name comes as URI, local name and prefix; plain is in no namespace, so it comes
    // without separators.
    EXPECT_EQ(
        parsedWith(refusing, document).client.names,
        (std::vector<std::string>{
            std::string("urn:p") + expat::namespaceSeparator + "sld" + expat::namespaceSeparator + "p", "plain"}));
    // Triplets check prefixes; names as written do not.
    EXPECT_TRUE(parsedWith(outside, "<q:r/>").wellFormed);
    EXPECT_EQ(parsedWith(refusing, "<q:r/>").error, XML_ERROR_UNBOUND_PREFIX);
}

TEST(ExpatSetup, AnEncodingGivenOverridesTheDeclaration) {
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xe9</r>";
    // The single byte 0xe9 is é in ISO-8859-1, and expat reports it as UTF-8, two bytes.
    EXPECT_EQ(parsedWith(outside, latin1).client.text, "caf\xc3\xa9");
    ExpatPolicy asUTF8 = outside;
    asUTF8.encoding = "UTF-8";
    // In UTF-8, 0xe9 opens a three-byte sequence that the following angle bracket cannot continue.
    EXPECT_EQ(parsedWith(asUTF8, latin1).error, XML_ERROR_INVALID_TOKEN);
}

TEST(ExpatSetup, ErrorTextsNameTheLineAndColumn) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const std::string broken = "<r>\n  <a></b></r>";
    ASSERT_EQ(XML_Parse(parser, broken.data(), static_cast<int>(broken.size()), XML_TRUE), XML_STATUS_ERROR);
    // expat counts columns from 0: the name of the end tag.
    EXPECT_EQ(expat::errorText(parser), "mismatched tag (line 2, column 7)");
    XML_ParserFree(parser);
}

}  // namespace
}  // namespace quillary::expat_setup_test
