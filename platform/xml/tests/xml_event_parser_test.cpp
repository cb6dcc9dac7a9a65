/*
 * Checks which events XMLEventParser reports, which documents it rejects and how it ends early. A
 * Recorder turns the callbacks into a list of lines, joining neighbouring pieces of text, so that
 * the expected lists do not depend on how the parser splits text. The parse() helper runs one
 * document through a Recorder and flushes what text is left; tests that need error() or a delegate
 * of their own build the parser themselves. Entity expansion is checked by the amount of text
 * reported and by the growth of the process's peak memory.
 */
#include "platform/xml/xml_event_parser.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/cancellation.h"

namespace quillary {
namespace {

// Writes every event as one line: "<name a=v …", "text", ">name".
class Recorder : public XMLEventDelegate {
public:
    // The pending text came before this tag, so it has to be flushed before the tag's line is
    // pushed.
    void startElement(XMLEventParser&, std::string_view name, const XMLAttributes& attributes) override {
        std::string line = "<" + std::string(name);
        for (std::size_t i = 0; i < attributes.size(); ++i)
            line += " " + std::string(attributes.nameAt(i)) + "=" + std::string(attributes.valueAt(i));
        flushText();
        events.push_back(line);
    }
    // Only collects: text broken up by an entity, a CDATA section or a comment becomes one event
    // at the next tag.
    void characters(XMLEventParser&, std::string_view text) override {
        pending += text;
        characterBytes += text.size();
    }
    void endElement(XMLEventParser&, std::string_view name) override {
        flushText();
        events.push_back(">" + std::string(name));
    }
    // Pushes nothing when no text is pending, so two adjacent tags have no empty event between
    // them.
    void flushText() {
        if (!pending.empty()) events.push_back(pending);
        pending.clear();
    }

    std::vector<std::string> events;
    std::string pending;
    // Total over the whole document; flushText leaves it alone, so the entity tests can use it to
    // measure the expansion.
    std::size_t characterBytes = 0;
};

// The last flush keeps text that no tag followed, as when a parse fails in the middle of an
// element. It is skipped when the parse throws.
bool parse(std::string_view document, Recorder& recorder) {
    XMLEventParser parser(asBytes(document));
    bool ok = parser.parse(recorder);
    recorder.flushText();
    return ok;
}

TEST(XMLEventParser, ReportsQualifiedNamesAttributesAsWrittenAndText) {
    Recorder recorder;
    ASSERT_TRUE(parse(R"(<?xml version="1.0"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="3.0">
<!-- a comment --><?pi ignored?>
<dc:title opf:id="t">A &amp; B<![CDATA[<c>]]></dc:title>
<item href="a.xhtml" Media-Type="x"/>
</opf:package>)",
                      recorder));
    // The comment and the processing instruction report nothing, so the line breaks on either side
    // of them join into one event of two. The title's text joins an entity, plain characters and a
    // CDATA section in the same way. Namespace declarations are listed as ordinary attributes, in
    // document order.
    std::vector<std::string> expected{
        "<opf:package xmlns:opf=http://www.idpf.org/2007/opf xmlns:dc=http://purl.org/dc/elements/1.1/ version=3.0",
        "\n\n",
        "<dc:title opf:id=t",
        "A & B<c>",
        ">dc:title",
        "\n",
        "<item href=a.xhtml Media-Type=x",
        ">item",
        "\n",
        ">opf:package",
    };
    EXPECT_EQ(recorder.events, expected);
}

TEST(XMLEventParser, AttributeLookupIsExact) {
    struct Probe : XMLEventDelegate {
        void startElement(XMLEventParser&, std::string_view, const XMLAttributes& attributes) override {
            // The views die with the call: keep copies.
            auto copy = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
            found = copy(attributes.value("full-path"));
            prefixed = copy(attributes.value("opf:full-path"));
            upper = copy(attributes.value("Full-Path"));
        }
        std::optional<std::string> found, prefixed, upper;
    } probe;
    // The prefixed attribute stands first, so a lookup that ignored prefixes would find x for
    // full-path instead of the path.
    std::string document = R"(<rootfile opf:full-path="x" full-path="OEBPS/content.opf"/>)";
    XMLEventParser parser(asBytes(document));
    ASSERT_TRUE(parser.parse(probe));
    EXPECT_EQ(probe.found, "OEBPS/content.opf");
    EXPECT_EQ(probe.prefixed, "x");
    EXPECT_EQ(probe.upper, std::nullopt);
}

TEST(XMLEventParser, XHTMLChapterWithDoctypeParsesWithoutLoadingTheDTD) {
    Recorder recorder;
    ASSERT_TRUE(parse(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd">
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>One&nbsp;Two &#x263A;</title></head><body/></html>)",
                      recorder));
    // &nbsp; is declared only in the external DTD, which is never read: it is skipped.
    std::vector<std::string> expected{"<html xmlns=http://www.w3.org/1999/xhtml", "<head", "<title",
                                      "OneTwo \u263A", ">title", ">head", "<body", ">body", ">html"};
    EXPECT_EQ(recorder.events, expected);
}

TEST(XMLEventParser, InternalEntitiesExpandButExternalOnesAreNeverRead) {
    std::filesystem::path secret = std::filesystem::temp_directory_path() / "quillary-xml-secret.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // parse. Had an entity been read, SECRET would show up in the events.
    std::ofstream(secret) << "SECRET";
    Recorder recorder;
    std::string document = "<!DOCTYPE r [<!ENTITY in \"inside\"><!ENTITY out SYSTEM \"file://" + secret.string() +
                           "\"><!ENTITY % p SYSTEM \"file://" + secret.string() + "\"> %p;]><r>&in;|&out;</r>";
    bool ok = parse(document, recorder);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and the file
    // would stay behind.
    std::filesystem::remove(secret);
    ASSERT_TRUE(ok);
    // The text is the expansion of in, the bar, and nothing for out; the reference to the
    // parameter entity p does not make the parse fail either.
    std::vector<std::string> expected{"<r", "inside|", ">r"};
    EXPECT_EQ(recorder.events, expected);
}

TEST(XMLEventParser, DocumentsThatAreNotWellFormedFail) {
    // The first two have no root element. The undefined entity is an error here because there is
    // no DTD that might declare it, unlike the skipped nbsp of the XHTML chapter. The last
    // document is faulty only in naming an encoding that nobody knows.
    const char* documents[] = {
        "",
        "   ",
        "<a>",
        "<a></b>",
        "<a b='1' b='2'/>",
        "<a>&undefined;</a>",
        "<a/><b/>",
        "<a>\xff</a>",
        "text",
        "<a x=1/>",
        "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><a/>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        Recorder recorder;
        XMLEventParser parser(asBytes(document));
        EXPECT_FALSE(parser.parse(recorder));
        // Every kind of failure has to leave an error with a message, not just a false result.
        ASSERT_TRUE(parser.error().has_value());
        EXPECT_FALSE(parser.error()->message.empty());
    }
}

long maxResidentKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The peak of the whole process so far, in KiB on Linux. It never falls, so a difference of
    // two readings shows only growth beyond the earlier peak.
    return usage.ru_maxrss;
}

TEST(XMLEventParser, EntityBombFailsWithinBoundedMemory) {
    // Ten levels of ten references: 10^10 "lol"s when expanded in full.
    std::string document = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    // Each level repeats the one below it ten times: lol1 is 30 bytes, lol2 300, and lol10 would
    // be 3 * 10^10 bytes.
    for (int level = 1; level <= 10; ++level) {
        document += "<!ENTITY lol" + std::to_string(level) + " \"";
        for (int i = 0; i < 10; ++i) document += "&lol" + std::to_string(level - 1) + ";";
        document += "\">";
    }
    document += "]><lolz>&lol10;</lolz>";

    long before = maxResidentKiB();
    Recorder recorder;
    XMLEventParser parser(asBytes(document));
    EXPECT_FALSE(parser.parse(recorder));
    EXPECT_LT(recorder.characterBytes, 64u * 1024 * 1024);
    // Both sides are in KiB, so the bound is 256 MiB of growth.
    EXPECT_LT(maxResidentKiB() - before, 256 * 1024);

    // A single large entity referenced many times is stopped the same way.
    std::string quadratic = "<!DOCTYPE q [<!ENTITY big \"" + std::string(100'000, 'x') + "\">]><q>";
    // 10,000 references to 100,000 bytes would make 10^9 bytes out of a document of about 150,000.
    // Nothing is nested here, so a limit on depth alone would not stop it.
    for (int i = 0; i < 10'000; ++i) quadratic += "&big;";
    quadratic += "</q>";
    Recorder second;
    XMLEventParser parser2(asBytes(quadratic));
    EXPECT_FALSE(parser2.parse(second));
    EXPECT_LT(second.characterBytes, 64u * 1024 * 1024);
}

TEST(XMLEventParser, DeclaredEncodingsExpatLacksAreConvertedThroughICU) {
    // "日本語" in Shift_JIS, in a name, an attribute and a text.
    const std::string sjis = "\x93\xfa\x96\x7b\x8c\xea";
    // The declaration itself is ASCII and can be read before the conversion. The characters are
    // the byte pairs 93 fa, 96 7b and 8c ea; 7b alone would be an ASCII brace, so the bytes must
    // be taken in pairs.
    std::string document = "<?xml version='1.0' encoding='Shift_JIS'?><t a='" + sjis + "'>" + sjis + "</t>";
    Recorder recorder;
    ASSERT_TRUE(parse(document, recorder));
    std::vector<std::string> expected{"<t a=日本語", "日本語", ">t"};
    EXPECT_EQ(recorder.events, expected);

    // windows-1252: 0x93 and 0x94 are curly quotes.
    Recorder quotes;
    ASSERT_TRUE(parse("<?xml version=\"1.0\" encoding=\"windows-1252\"?><q>\x93hi\x94</q>", quotes));
    // Event 0 is the start tag and event 1 the text.
    EXPECT_EQ(quotes.events.at(1), "\u201chi\u201d");

    // Bytes that are not Shift_JIS fail like invalid UTF-8.
    Recorder broken;
    // 0x81 opens a two-byte character, and the angle bracket after it cannot be the second byte.
    EXPECT_FALSE(parse("<?xml version='1.0' encoding='Shift_JIS'?><t>\x81</t>", broken));

    // UTF-16 with a byte-order mark is expat's own.
    std::string utf16{"\xff\xfe", 2};
    // Little-endian, as the mark ff fe says: each character's byte comes first, then a zero. This
    // works only for characters below U+0100; 0xe9 becomes e9 00, which is U+00E9.
    for (char c : std::string("<a>\xe9</a>")) {
        utf16 += c;
        utf16 += '\0';
    }
    Recorder wide;
    ASSERT_TRUE(parse(utf16, wide));
    EXPECT_EQ(wide.events.at(1), "\u00e9");
}

TEST(XMLEventParser, DeclaredEncodingIsReadFromTheDeclarationOnly) {
    // Either kind of quote and spaces around the equals sign are accepted.
    EXPECT_EQ(declaredXMLEncoding(asBytes("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a/>")), "EUC-JP");
    EXPECT_EQ(declaredXMLEncoding(asBytes("<?xml version='1.0' encoding = 'Shift_JIS' standalone='yes'?>")), "Shift_JIS");
    // An encoding attribute on an element does not count, nor does a declaration that is not at
    // the very start; even a byte-order mark before it gives nullopt.
    EXPECT_EQ(declaredXMLEncoding(asBytes("<?xml version=\"1.0\"?><a encoding=\"x\"/>")), std::nullopt);
    EXPECT_EQ(declaredXMLEncoding(asBytes("<a/><?xml version=\"1.0\" encoding=\"EUC-JP\"?>")), std::nullopt);
    EXPECT_EQ(declaredXMLEncoding(asBytes("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"EUC-JP\"?>")), std::nullopt);
    // An encoding name has to begin with a letter, so 9x is not reported.
    EXPECT_EQ(declaredXMLEncoding(asBytes("<?xml version=\"1.0\" encoding=\"9x\"?>")), std::nullopt);
}

TEST(XMLEventParser, DelegateMayAbortAndItsExceptionsPassThrough) {
    struct Aborter : Recorder {
        void startElement(XMLEventParser& parser, std::string_view name, const XMLAttributes& attributes) override {
            Recorder::startElement(parser, name, attributes);
            // Called from inside a callback, while parse() is still running.
            if (name == "stop") parser.abortParsing();
        }
    } aborter;
    XMLEventParser parser(asBytes("<a><stop/><after/></a>"));
    EXPECT_FALSE(parser.parse(aborter));
    // The end of the stop element is missing too, although expat can still report the end of an
    // empty element after being stopped in its start handler.
    std::vector<std::string> expected{"<a", "<stop"};
    EXPECT_EQ(aborter.events, expected);
    ASSERT_TRUE(parser.error().has_value());

    struct Thrower : XMLEventDelegate {
        void endElement(XMLEventParser&, std::string_view) override { throw std::runtime_error("delegate"); }
    } thrower;
    XMLEventParser second(asBytes("<a/>"));
    // The exception has to leave parse() with its own type, not be turned into a false result.
    EXPECT_THROW(second.parse(thrower), std::runtime_error);

    CancellationSource source;
    source.cancel();
    // The parser is not given the token; the scope is what makes it visible to parse(), which
    // throws Cancelled instead of returning false.
    CancellationScope scope(source.token());
    Recorder recorder;
    XMLEventParser third(asBytes("<a/>"));
    EXPECT_THROW(third.parse(recorder), Cancelled);
}

}  // namespace
}  // namespace quillary
